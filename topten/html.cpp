#include "topten/html.h"

namespace qdx {

namespace {

// The display file's colours: title yellow, rules blue, header white, ranks
// light green, names light cyan, counts light magenta, the rest light grey.
constexpr const char* kHead[] = {
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
    "<style>",
    "body { background: #000; color: #aaa; font-family: \"Courier New\", Courier, monospace; margin: 1em; }",
    ("h1 { color: #ff5; font-size: 1em; font-weight: normal; margin: 0; padding-bottom: 0.5em;"
     " border-bottom: 2px solid #00a; }"),
    "table { border-collapse: collapse; margin: 1em 0 1em 6ch; }",
    "th { color: #fff; font-weight: normal; text-align: left; padding: 0 2ch 0 0; }",
    "td { padding: 0 2ch 0 0; white-space: pre; vertical-align: top; }",
    "td:nth-child(1) { color: #5f5; text-align: right; }",
    // A long name wraps where it must, so that the counts stay on a phone's screen.
    "td:nth-child(2) { color: #5ff; white-space: pre-wrap; overflow-wrap: anywhere; }",
    "td:nth-child(3) { color: #f5f; text-align: right; }",
    "footer { padding: 0.5em 0; border-bottom: 2px solid #00a; }",
    "h1, footer { overflow-wrap: anywhere; }",
    "@media (max-width: 40em) { body { margin: 0.5em; } table { margin-left: 0; } th, td { padding-right: 1ch; } }",
    "</style>",
};

}  // namespace

std::string HtmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string HtmlPageText(const TopSlots& slots, int count, const RunDate& date, const DisplayText& shown) {
  std::string text;
  auto line = [&text](const std::string& content) {
    text += content;
    text += "\r\n";
  };
  auto own = [](std::string_view part) { return HtmlEscaped(Utf8Name(part)); };
  const std::string ranks = ZeroPad(count, 0), days = DaysText(shown.Days);
  const std::string time = "<time datetime=\"" + date.Iso + "\">" + date.Text + "</time>";
  line("<!DOCTYPE html>");
  line("<html lang=\"en\">");
  line("<head>");
  line("<meta charset=\"utf-8\">");
  line("<title>" + FilledTitle(TitleOf(shown), own, ranks, date.Text, days) + "</title>");
  for (const char* head : kHead) {
    // A board with file areas has two columns more, whose text may wrap.
    if (shown.Notes != nullptr && std::string_view(head) == "</style>")
      line("td:nth-child(4), td:nth-child(5) { white-space: pre-wrap; overflow-wrap: anywhere; }");
    line(head);
  }
  line("</head>");
  line("<body>");
  line("<h1>" + FilledTitle(TitleOf(shown), own, ranks, time, days) + "</h1>");
  line("<table>");
  line("<thead>");
  line("<tr><th scope=\"col\">Ranking</th><th scope=\"col\">Filename</th><th scope=\"col\">Downloads</th>" +
       std::string(shown.Notes != nullptr ? "<th scope=\"col\">Area</th><th scope=\"col\">Description</th>" : "") +
       "</tr>");
  line("</thead>");
  line("<tbody>");
  for (int r = 1; r <= count; ++r) {
    const DownloadEntry* entry = slots[static_cast<std::size_t>(r)];
    if (entry == nullptr && !shown.EmptyRanks) break;
    std::string row = "<tr><td>" + ZeroPad(r, 0) + "</td><td>";
    if (entry != nullptr) row += HtmlEscaped(Utf8Name(StripPath(EntryName(entry)))) + "</td><td>" + ZeroPad(entry->Count, 0);
    else row += "</td><td>";
    if (shown.Notes != nullptr) {
      const RankNote& note = shown.Notes[r];
      row += "</td><td>" + HtmlEscaped(Utf8Name(note.Area)) + "</td><td>" + HtmlEscaped(Utf8Name(note.Description));
    }
    line(row + "</td></tr>");
  }
  line("</tbody>");
  line("</table>");
  const std::string credit = CreditText(shown);
  if (!credit.empty()) line("<footer>" + own(credit) + "</footer>");
  line("</body>");
  line("</html>");
  return text;
}

}  // namespace qdx
