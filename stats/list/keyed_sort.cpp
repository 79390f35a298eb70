#include "stats/list/keyed_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/parallel.h"
#include "stats/list/parts.h"

namespace qdx {

namespace {

bool NameLess(const DownloadEntry* a, const DownloadEntry* b) { return EntryName(a) < EntryName(b); }

struct Keyed {
  std::uint64_t High;
  std::uint64_t Low;
  DownloadEntry* Entry;
  std::size_t Position;  // of equal names, the one first in the input stays first
};

std::uint64_t BigEndian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = value << 8 | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u);
  return value;
}

bool KeyedLess(const Keyed& a, const Keyed& b) {
  if (a.High != b.High) return a.High < b.High;
  if (a.Low != b.Low) return a.Low < b.Low;
  std::string_view x = EntryName(a.Entry), y = EntryName(b.Entry);
  if (x != y) return x < y;
  return a.Position < b.Position;
}

// In parts, each part sorts a run of the keys, then the runs are merged in
// pairs, round by round, each round's output cut evenly among the parts.
struct KeyedSort {
  DownloadEntry** Entries;
  std::size_t Count;
  std::size_t Common;  // bytes that every name begins with
  std::size_t Parts;
  Keyed* From;
  Keyed* To;
  std::size_t Width;  // parts per run in the From of this round
};

// Runs past the last part (a pair's missing second run) end at the end.
std::size_t RunStart(const KeyedSort& sort, std::size_t part) {
  return PartStart(sort.Count, std::min(part, sort.Parts), sort.Parts);
}

void SortPart(void* context, std::size_t part) {
  auto* sort = static_cast<KeyedSort*>(context);
  std::size_t begin = RunStart(*sort, part), end = RunStart(*sort, part + 1);
  for (std::size_t i = begin; i < end; ++i) {
    std::string_view rest = EntryName(sort->Entries[i]).substr(sort->Common);
    sort->From[i] = Keyed{BigEndian(rest), BigEndian(rest.substr(std::min<std::size_t>(8, rest.size()))),
                          sort->Entries[i], i};
  }
  std::sort(sort->From + begin, sort->From + end, KeyedLess);
}

// How many of the first k of the merge of a and b come from a.
std::size_t FromFirst(const Keyed* a, std::size_t a_size, const Keyed* b, std::size_t b_size, std::size_t k) {
  std::size_t low = k > b_size ? k - b_size : 0, high = std::min(k, a_size);
  while (low < high) {
    std::size_t i = low + (high - low) / 2;
    if (KeyedLess(a[i], b[k - i - 1])) low = i + 1;
    else high = i;
  }
  return low;
}

// The part's share of this round's output, from every pair of runs it
// overlaps.
void MergePart(void* context, std::size_t part) {
  auto* sort = static_cast<KeyedSort*>(context);
  std::size_t out_begin = RunStart(*sort, part), out_end = RunStart(*sort, part + 1);
  for (std::size_t group = 0; group < sort->Parts; group += 2 * sort->Width) {
    std::size_t begin = RunStart(*sort, group), middle = RunStart(*sort, group + sort->Width);
    std::size_t end = RunStart(*sort, group + 2 * sort->Width);
    if (end <= out_begin || begin >= out_end) continue;
    std::size_t k0 = std::max(out_begin, begin) - begin, k1 = std::min(out_end, end) - begin;
    const Keyed* a = sort->From + begin;
    const Keyed* b = sort->From + middle;
    std::size_t a_size = middle - begin, b_size = end - middle;
    std::size_t i0 = FromFirst(a, a_size, b, b_size, k0), i1 = FromFirst(a, a_size, b, b_size, k1);
    std::merge(a + i0, a + i1, b + (k0 - i0), b + (k1 - i1), sort->To + begin + k0, KeyedLess);
  }
}

void TakeSorted(void* context, std::size_t part) {
  auto* sort = static_cast<KeyedSort*>(context);
  std::size_t end = RunStart(*sort, part + 1);
  for (std::size_t i = RunStart(*sort, part); i < end; ++i) sort->Entries[i] = sort->From[i].Entry;
}

// The bytes every name begins with: each part's names measured against
// the first name.
struct CommonStart {
  DownloadEntry* const* Entries;
  std::size_t Count;
  std::size_t Parts;
  std::size_t Common[kParallelPartsMax];
};

void FindCommon(void* context, std::size_t part) {
  auto* start = static_cast<CommonStart*>(context);
  std::string_view first = EntryName(start->Entries[0]);
  std::size_t common = first.size();
  std::size_t end = PartStart(start->Count, part + 1, start->Parts);
  for (std::size_t i = PartStart(start->Count, part, start->Parts); i < end && common > 0; ++i) {
    std::string_view name = EntryName(start->Entries[i]);
    std::size_t same = 0;
    while (same < common && same < name.size() && name[same] == first[same]) ++same;
    common = same;
  }
  start->Common[part] = common;
}

}  // namespace

void SortByName(DownloadEntry** entries, std::size_t count) {
  std::size_t parts = StepParts(count);
  auto* keyed = count <= SIZE_MAX / sizeof(Keyed) / 2
                    ? static_cast<Keyed*>(std::malloc(count * sizeof(Keyed) * (parts > 1 ? 2 : 1)))
                    : nullptr;
  if (keyed == nullptr && parts > 1) {
    parts = 1;
    keyed = static_cast<Keyed*>(std::malloc(count * sizeof(Keyed)));
  }
  if (keyed == nullptr) {
    std::stable_sort(entries, entries + count, NameLess);
    return;
  }
  CommonStart start{entries, count, parts, {}};
  RunParallel(parts, FindCommon, &start);
  std::size_t common = start.Common[0];
  for (std::size_t part = 1; part < parts; ++part) common = std::min(common, start.Common[part]);
  KeyedSort sort{entries, count, common, parts, keyed, keyed + (parts > 1 ? count : 0), 1};
  RunParallel(parts, SortPart, &sort);
  for (; sort.Width < parts; sort.Width *= 2) {
    RunParallel(parts, MergePart, &sort);
    std::swap(sort.From, sort.To);
  }
  RunParallel(parts, TakeSorted, &sort);
  std::free(keyed);
}

}  // namespace qdx
