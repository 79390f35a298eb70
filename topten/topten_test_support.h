// What the display's tests share: a download list built in the order given,
// as the display pass receives one. Test code only: the names come from the
// arena, which these tests leave without a limit, so nothing here fails.
#ifndef QDXTOP_TOPTEN_TOPTEN_TEST_SUPPORT_H_
#define QDXTOP_TOPTEN_TOPTEN_TEST_SUPPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stats/download_list.h"
#include "util/text.h"

namespace qdx::testing_support {

// An entry of the arena, linked to next.
inline DownloadEntry* MakeEntry(std::string_view name, std::int32_t count, DownloadEntry* next) {
  DownloadEntry* entry = NewEntry(name, count);
  entry->Next = next;
  return entry;
}

// A list in the given order (the selection does not care whether it is
// sorted), its names in the arena.
class Entries {
 public:
  explicit Entries(const std::vector<std::pair<std::string, std::int32_t>>& items) {
    for (const auto& [name, count] : items) {
      entries_.push_back(MakeEntry(name, count, nullptr));
      if (entries_.size() > 1) entries_[entries_.size() - 2]->Next = entries_.back();
    }
  }
  const DownloadEntry* Head() const { return entries_.empty() ? nullptr : entries_.front(); }

 private:
  std::vector<DownloadEntry*> entries_;
};

}  // namespace qdx::testing_support

#endif  // QDXTOP_TOPTEN_TOPTEN_TEST_SUPPORT_H_
