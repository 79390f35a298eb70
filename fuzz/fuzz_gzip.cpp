// The gzip reader on any bytes: it ends, through buffers of any size it
// gives the same bytes and the same verdict, a file cut short gives a prefix
// of what the whole file gives, and what it reads from a file it calls
// undamaged is what zlib's own file reader (gzread) makes of that file.
//
// Input: one byte choosing the read size and the cut, then the file.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "stats/logs/gzip.h"

namespace {

struct Read {
  std::string Bytes;
  bool Damaged = false;
};

Read ReadThrough(const std::string& name, std::size_t chunk) {
  using namespace qdx;
  Read read;
  FileHandle file;
  FUZZ_CHECK(OpenRead(name, &file).ok());
  GzipReader reader;
  FUZZ_CHECK(OpenGzip(file, &reader).ok());
  std::vector<char> buffer(chunk);
  for (;;) {
    std::size_t got = 0;
    FUZZ_CHECK(ReadGzip(&reader, buffer.data(), buffer.size(), &got).ok());
    FUZZ_CHECK(got <= chunk);
    if (got == 0) break;
    read.Bytes.append(buffer.data(), got);
  }
  // The end stays the end.
  std::size_t got = 1;
  FUZZ_CHECK(ReadGzip(&reader, buffer.data(), buffer.size(), &got).ok() && got == 0);
  read.Damaged = reader.Damaged;
  CloseGzip(&reader);
  CloseGzip(&reader);
  FUZZ_CHECK(Close(&file).ok());
  return read;
}

std::string ReadWithGzread(const std::string& name, bool* failed) {
  std::string bytes;
  gzFile file = gzopen(name.c_str(), "rb");
  FUZZ_CHECK(file != nullptr);
  char buffer[4096];
  int n;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  *failed = n < 0;
  gzclose(file);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qdx;
  if (size < 1) return 0;
  fuzz::ScratchDirectory scratch;
  const std::size_t chunk = 1 + data[0] % 64 * 37;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::WriteFile("LOG.GZ", bytes);

  Read whole = ReadThrough("LOG.GZ", chunk);
  Read large = ReadThrough("LOG.GZ", 1 << 16);
  FUZZ_CHECK(whole.Bytes == large.Bytes);
  FUZZ_CHECK(whole.Damaged == large.Damaged);
  // No member, no bytes.
  if (!LooksLikeGzip(bytes)) FUZZ_CHECK(whole.Bytes.empty() && whole.Damaged);

  if (!whole.Damaged) {
    bool failed = false;
    std::string theirs = ReadWithGzread("LOG.GZ", &failed);
    FUZZ_CHECK(!failed);
    FUZZ_CHECK(theirs == whole.Bytes);
  }

  // The same file cut short, as logrotate leaves it while it compresses.
  std::size_t cut = bytes.size() * (data[0] >> 6) / 4;
  if (cut < bytes.size()) {
    fuzz::WriteFile("LOG.GZ", bytes.substr(0, cut));
    Read part = ReadThrough("LOG.GZ", chunk);
    FUZZ_CHECK(whole.Bytes.starts_with(part.Bytes));
  }
  return 0;
}
