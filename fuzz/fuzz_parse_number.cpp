// ParseNumber against the number rules written out on their own, and its
// round trip through the forms in which numbers are written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qdx;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::int32_t value = 12345;
  bool well_formed = ParseNumber(text, &value);
  std::optional<std::int32_t> expected = fuzz::ModelNumber(text);
  FUZZ_CHECK(well_formed == expected.has_value());
  FUZZ_CHECK(value == expected.value_or(0));
  FUZZ_CHECK(NumberOrZero(text) == value);

  // Any 32-bit value read from the input survives its decimal and hex forms,
  // with blanks before them and leading zeros, and as a data file count.
  if (size >= 4) {
    std::uint32_t bits;
    std::memcpy(&bits, data, 4);
    std::int32_t v = static_cast<std::int32_t>(bits);
    std::int32_t back = 0;
    FUZZ_CHECK(ParseNumber(std::to_string(v), &back) && back == v);
    FUZZ_CHECK(ParseNumber(ZeroPad(v, 0), &back) && back == v);
    char hex[32];
    std::snprintf(hex, sizeof hex, "  $%08X", bits);
    FUZZ_CHECK(ParseNumber(hex, &back) && back == v);
    std::snprintf(hex, sizeof hex, "-$%x", bits);
    FUZZ_CHECK(ParseNumber(hex, &back) && back == static_cast<std::int32_t>(0u - bits));
    std::snprintf(hex, sizeof hex, "+000%u", bits & 0x7FFFFFFFu);
    FUZZ_CHECK(ParseNumber(hex, &back) && back == static_cast<std::int32_t>(bits & 0x7FFFFFFFu));
    // A digit more, where that leaves the range, is refused.
    if (v >= 214748365 || v <= -214748365) FUZZ_CHECK(!ParseNumber(std::to_string(v) + "0", &back) && back == 0);
  }
  return 0;
}
