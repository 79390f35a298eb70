// The display as data for scripts and chat bots: one JSON object in UTF-8 on
// one line ending in CR LF, from the same selection and date as the display
// file. Nothing here fails.
#ifndef QDXTOP_TOPTEN_JSON_H_
#define QDXTOP_TOPTEN_JSON_H_

#include <string>
#include <string_view>

#include "topten/forms.h"
#include "topten/top_ten.h"

namespace qdx {

// text as a JSON string, quotes included.
std::string JsonString(std::string_view text);

// {"title": "Top N downloads", "date": "YYYY-MM-DD", "top": N, "generator":
// "QDXTOP <version>", "credit": "...", "days": N or null, "ranks": [{"rank",
// "name", "file", "count"}, ...]} with the filled ranks only; "name" is the
// shown name unpadded, "file" the whole name, both as Utf8Name makes them.
// "title" is TITLE's, filled (its {DATE} as "22 Dec 2026"), when the control
// file gives one, else UndatedTitleOf; "credit" is empty when the control
// file leaves the credit out; "days" is DAYS's, null for an all-time ranking.
std::string JsonText(const TopSlots& slots, int count, const RunDate& date, const DisplayText& text = DisplayText());

}  // namespace qdx

#endif  // QDXTOP_TOPTEN_JSON_H_
