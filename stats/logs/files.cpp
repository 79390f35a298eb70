#include "stats/logs/files.h"

#include <algorithm>
#include <utility>

#include "platform/files.h"

namespace qdx {

namespace {

// What logrotate and the boards put after a compressed log's name.
constexpr const char* kOtherCompressions[] = {".bz2", ".xz", ".zst", ".lz4", ".lzma", ".Z", ".zip"};
// A listing is read again until two agree, at most this often.
constexpr int kListingTries = 5;

bool EndsWith(const std::string& name, const std::string& ending) {
  return name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool SameNames(const std::vector<DirEntry>& a, const std::vector<DirEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].Name != b[i].Name || !(a[i].Info.Id == b[i].Info.Id) || a[i].Info.Kind != b[i].Info.Kind)
      return false;
  return true;
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

LogPattern SplitPattern(const std::string& path) {
  LogPattern pattern;
  std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) {
    pattern.Dir = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    pattern.Separator = slash == 0 ? "" : path.substr(slash, 1);
  }
  pattern.Base = NativeFileName(slash == std::string::npos ? path : path.substr(slash + 1));
  pattern.Glob = pattern.Base.find_first_of("*?") != std::string::npos;
  return pattern;
}

bool MatchesPattern(const LogPattern& pattern, const std::string& name) {
  return GlobMatch(pattern.Base, NativeFileName(name));
}

std::string PathIn(const LogPattern& pattern, const std::string& name) {
  return pattern.Dir.empty() ? name : pattern.Dir + pattern.Separator + name;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return NativeFileName(slash == std::string::npos ? path : path.substr(slash + 1));
}

void AddLog(RotatedNames* names, const std::string& base) {
  std::string native = NativeFileName(base);
  if (names->Lengths.size() <= native.size()) names->Lengths.resize(native.size() + 1);
  names->Lengths[native.size()] = true;
  names->Logs.insert(std::move(native));
}

bool IsRotatedName(const RotatedNames& names, const std::string& name) {
  const std::string native = NativeFileName(name);
  // A glob's logs are many and mostly of one length: a name is looked up
  // only at the lengths the logs' names have.
  auto some_log = [&](std::size_t length) { return length < names.Lengths.size() && names.Lengths[length]; };
  // The log's name and more.
  for (std::size_t length = 1; length < native.size(); ++length)
    if (some_log(length) && names.Logs.count(native.substr(0, length)) > 0) return true;
  // dateext with an extension: STEM SEP DIGIT ... EXT ..., the log being
  // STEM EXT, EXT running from its last dot.
  for (std::size_t sep = 1; sep + 1 < native.size(); ++sep) {
    if (std::string_view("-._").find(native[sep]) == std::string_view::npos || !IsDigit(native[sep + 1])) continue;
    for (std::size_t dot = sep + 1; dot < native.size(); ++dot) {
      if (native[dot] != '.') continue;
      std::size_t next = native.find('.', dot + 1);
      std::size_t stop = next == std::string::npos ? native.size() : next;
      for (std::size_t end = dot + 2; end <= stop; ++end)
        if (some_log(sep + end - dot) && names.Logs.count(native.substr(0, sep) + native.substr(dot, end - dot)) > 0)
          return true;
    }
  }
  return false;
}

Compression CompressionOf(const std::string& name) {
  const std::string native = NativeFileName(name);
  if (EndsWith(native, NativeFileName(".gz"))) return Compression::kGzip;
  for (const char* suffix : kOtherCompressions)
    if (EndsWith(native, NativeFileName(suffix))) return Compression::kOther;
  return Compression::kNone;
}

Status ListSteadily(const std::string& dir, std::vector<DirEntry>* entries) {
  auto by_name = [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; };
  Status status = ListDirectory(dir, entries);
  if (!status.ok()) return status;
  std::sort(entries->begin(), entries->end(), by_name);
  for (int tries = 1; tries < kListingTries; ++tries) {
    std::vector<DirEntry> again;
    status = ListDirectory(dir, &again);
    if (!status.ok()) return status;
    std::sort(again.begin(), again.end(), by_name);
    bool same = SameNames(*entries, again);
    *entries = std::move(again);
    if (same) break;
  }
  return Status();
}

}  // namespace qdx
