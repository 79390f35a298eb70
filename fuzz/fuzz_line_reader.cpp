// The text line reader against the line rules, through buffers of every size
// from 1 byte up, so that a CR and its LF, or a long line, fall across a refill;
// the in-place reader (ReadLineView) must give the same lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "util/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qdx;
  if (size == 0) return 0;
  fuzz::ScratchDirectory scratch;
  // The first byte picks the buffer size and the reader; the rest is the file.
  std::size_t buffer_size = 1 + data[0] % 150;
  bool in_place = data[0] >= 150;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::WriteFile("LINES.TXT", bytes);

  TextReader reader;
  FUZZ_CHECK(OpenTextReader("LINES.TXT", buffer_size, &reader).ok());
  std::vector<std::string> expected = fuzz::ModelLines(bytes);
  std::size_t count = 0;
  for (;;) {
    ShortText line;
    bool got = false;
    if (in_place) {
      ShortText scratch;
      std::string_view view;
      FUZZ_CHECK(ReadLineView(&reader, &scratch, &view, &got).ok());
      line = ShortText(view);
    } else {
      FUZZ_CHECK(ReadLine(&reader, &line, &got).ok());
    }
    if (!got) break;
    FUZZ_CHECK(line.size() <= kShortTextMax);
    FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\x1A", 3)) == std::string::npos);
    FUZZ_CHECK(count < expected.size());
    FUZZ_CHECK(line == expected[count]);
    ++count;
  }
  FUZZ_CHECK(count == expected.size());
  // The end stays the end.
  ShortText line;
  bool got = true;
  FUZZ_CHECK(ReadLine(&reader, &line, &got).ok() && !got && line.empty());
  FUZZ_CHECK(CloseTextReader(&reader).ok());
  return 0;
}
