// The preview of a display file: its bytes (the board's form or the ANSI
// form) turned into what a caller's terminal shows, for a terminal of today.
#ifndef QDXTOP_TOPTEN_PREVIEW_H_
#define QDXTOP_TOPTEN_PREVIEW_H_

#include <string>
#include <string_view>

namespace qdx {

// The UTF-8 text of a code page 437 character, also for the control range,
// where the board shows glyphs (0x01 a face, 0x10 a triangle).
std::string_view Cp437Glyph(unsigned char byte);

// The display file as the terminal should get it: colour commands as ANSI
// colours (ANSI colour sequences pass as they are), the date code as `date`,
// pause, clear-screen, bell and every other escape sequence left out, CR LF
// (or a lone CR or LF) as "\n", the characters as UTF-8, and "ESC[0m" at the
// end. 0x1A ends the file, as in every text file of the board.
std::string PreviewText(std::string_view file, std::string_view date);

}  // namespace qdx

#endif  // QDXTOP_TOPTEN_PREVIEW_H_
