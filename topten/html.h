// The web page of the display: one self-contained HTML5 page in UTF-8, from
// the same selection and date as the display file, in its colours on black.
// It holds no script and names no file or address outside itself. Nothing
// here fails.
#ifndef QDXTOP_TOPTEN_HTML_H_
#define QDXTOP_TOPTEN_HTML_H_

#include <string>
#include <string_view>

#include "topten/forms.h"
#include "topten/top_ten.h"

namespace qdx {

// text with & < > " ' written as character references.
std::string HtmlEscaped(std::string_view text);

// The page: a heading with the title and the date, a table of ranks 1..count
// (an empty slot as its rank and two empty cells, unless text leaves empty
// ranks out), the credit in a footer (none without a credit). Names, the
// title and the credit as Utf8Name makes them. It fits a phone's screen:
// long names wrap, and no count is ever off to the side.
std::string HtmlPageText(const TopSlots& slots, int count, const RunDate& date,
                         const DisplayText& text = DisplayText());

}  // namespace qdx

#endif  // QDXTOP_TOPTEN_HTML_H_
