// The control file: keyword lines QDXSTATFILE, TOPTEN, TOPTENANSI, LOGFILE,
// LOGLEVEL, TOP and DOWNLOADLOG that fill RunSettings. Unknown lines and
// refused values are skipped without a message (a DOWNLOADLOG format is
// checked when the logs are read, where a message can say what is wrong).
#ifndef QDXTOP_APP_CONTROL_FILE_H_
#define QDXTOP_APP_CONTROL_FILE_H_

#include "util/settings.h"
#include "platform/platform.h"

namespace qdx {

// Applies one control line to the settings.
void ApplyControlLine(ShortText line, RunSettings* settings);

// Reads the file named by settings->ControlFile (standard input for an empty
// name). When it cannot be opened, *opened is false and the console has said
// so; read and close failures are fatal.
Status ReadControlFile(RunSettings* settings, bool* opened);

}  // namespace qdx

#endif  // QDXTOP_APP_CONTROL_FILE_H_
