// --check: reads the control file and looks at every file a run would touch,
// and reports on standard output what the run would do with each and what
// stands in its way. It only looks: no file is created, renamed, written or
// deleted, and the board's lock is not taken, so it may run beside a run.
// What is wrong with a file is a line of the report, not a failure; only
// an interruption, memory that cannot be had or a report that cannot be
// written cuts it short, as a Status.
#ifndef QDXTOP_APP_CHECK_H_
#define QDXTOP_APP_CHECK_H_

#include <string>

#include "platform/status.h"
#include "util/settings.h"

namespace qdx {

// The report, line by line (each ending in "\n"): the control file, the
// settings as read, each line that sets nothing with its number and why,
// each file with what the run would do and what is wrong with it, the
// download logs as the run's own pass over them finds them, and one
// last line that tells whether tonight's run would do its whole job
// (*whole_job). Lines that begin with "!" are what stops it. A non-ok
// *failed is an interruption, or memory that could not be had, and the
// report is then cut short.
std::string CheckReport(RunSettings settings, bool* whole_job, Status* failed);

// Writes the report to standard output; a non-ok Status is a failure to
// write it, or one of CheckReport's.
[[nodiscard]] Status CheckBoard(const RunSettings& settings, bool* whole_job);

}  // namespace qdx

#endif  // QDXTOP_APP_CHECK_H_
