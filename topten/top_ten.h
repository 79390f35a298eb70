// The display pass: picks the N most-downloaded entries of the run's list
// and writes the board's display file, byte for byte in its fixed layout.
#ifndef QDXTOP_TOPTEN_TOP_TEN_H_
#define QDXTOP_TOPTEN_TOP_TEN_H_

#include <array>
#include <string>

#include "platform/platform.h"
#include "stats/download_list.h"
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

// The whole display file for the chosen slots.
std::string DisplayFileText(const TopSlots& slots, int count);

// Reports the scan and the creation, then writes the display file; any
// failure is fatal.
Status WriteTopTen(const ShortText& display_file, const DownloadEntry* list, int count);

}  // namespace qdx

#endif  // QDXTOP_TOPTEN_TOP_TEN_H_
