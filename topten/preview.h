// The preview of a display file: its bytes (any terminal form) turned into
// what a caller's terminal shows, for a terminal of today. Pure text work:
// any bytes give a preview, and nothing here fails.
#ifndef QDXTOP_TOPTEN_PREVIEW_H_
#define QDXTOP_TOPTEN_PREVIEW_H_

#include <string>
#include <string_view>

#include "topten/forms.h"

namespace qdx {

// The UTF-8 text of a code page 437 character, also for the control range,
// where the board shows glyphs (0x01 a face, 0x10 a triangle).
std::string_view Cp437Glyph(unsigned char byte);

// The form of a file, told by the codes it holds most: kAvatar for the
// board's colour commands, date codes and ANSI colours (or none at all),
// kCtrlA, kPipe or kPcb for those codes when a file holds more of them than
// of the others, and at least two; kHtml or kJson for a web page or JSON data.
DisplayForm RecognisedForm(std::string_view file);

// The display file as the terminal should get it, read in its recognised
// form: colour codes as ANSI colours (ANSI colour sequences pass as they
// are), the date code as `date`, pause, clear-screen, bell, every other
// escape sequence and every other code of the form left out, CR LF (or a
// lone CR or LF) as "\n", the characters as UTF-8 (a file that is valid
// UTF-8 as it is, any other as code page 437), and "ESC[0m" at the end.
// 0x1A ends the file, as in every text file of the board.
std::string PreviewText(std::string_view file, std::string_view date);

}  // namespace qdx

#endif  // QDXTOP_TOPTEN_PREVIEW_H_
