// The display pass: picks the N most-downloaded entries of the run's list
// and writes the board's display file, byte for byte in its fixed layout,
// and each further form that is named (topten/forms.h) from the same
// selection. A display file that cannot be written is fatal and ends the
// pass, leaving the later forms unwritten.
#ifndef QDXTOP_TOPTEN_TOP_TEN_H_
#define QDXTOP_TOPTEN_TOP_TEN_H_

#include <array>
#include <string>

#include "platform/status.h"
#include "stats/download_list.h"
#include "topten/forms.h"
#include "util/settings.h"
#include "util/text.h"

namespace qdx {

constexpr int kMaxRanks = 25;

// Slot r (1..25) holds the entry shown at rank r, or nullptr; slot 0 is unused.
using TopSlots = std::array<const DownloadEntry*, kMaxRanks + 1>;

// Fills slots 1..count from the list, passing each entry down the slots and
// exchanging it with every slot that is empty or holds a smaller count.
void SelectTop(const DownloadEntry* list, int count, TopSlots* slots);

// The four-byte colour command of the display format.
std::string AttributeCommand(unsigned char colour);

// The ANSI colour of a colour byte: "ESC[0;", "1;" when bit 3 is set, then
// "3F;4Bm" with F from bits 0-2 and B from bits 4-6; bit 7 is ignored.
std::string AnsiColour(unsigned char colour);

// The whole display file for the chosen slots.
std::string DisplayFileText(const TopSlots& slots, int count);

// The ANSI form of the same display: every colour command as AnsiColour, the
// first line's clear-screen byte as "ESC[2J ESC[H", the date code as `date`,
// the last line's pause and clear-screen bytes left out, and "ESC[0m" after
// the last line end.
std::string AnsiDisplayFileText(const TopSlots& slots, int count, const ShortText& date);

// The credit line of every form: 8 blanks and 62 characters that name the program.
std::string_view CreditLine();

// The whole file of a form for the chosen slots, with the run's date: the
// terminal forms are the display file spelt by the form's rule.
std::string FormText(DisplayForm form, const TopSlots& slots, int count, const RunDate& date);

// Reports the scan, then the creation of each display file that the settings
// name (in the order of kDisplayFiles) and writes it; any failure is fatal
// and ends the pass, leaving the later forms unwritten.
Status WriteTopTen(const RunSettings& settings, const DownloadEntry* list);

}  // namespace qdx

#endif  // QDXTOP_TOPTEN_TOP_TEN_H_
