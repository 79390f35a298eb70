#include "topten/json.h"

#include <gtest/gtest.h>

#include <string>

#include "log/log.h"
#include "util/arena.h"

namespace qdx {
namespace {

using std::string;

TEST(JsonData, FilledRanksOnlyWithShownAndWholeNames) {
  LogReset();
  ArenaRelease();
  DownloadEntry b{HeapCopy("C:\\FILES\\\"Q\".ZIP"), -2, nullptr};
  DownloadEntry a{HeapCopy("files/\x1B\xC3\xA9.zip"), 7, &b};
  TopSlots slots;
  SelectTop(&a, 5, &slots);
  const RunDate date{"22 Dec 2026", "2026-12-22"};
  EXPECT_EQ(JsonText(slots, 5, date),
            "{\"title\": \"Top 5 downloads\", \"date\": \"2026-12-22\", \"top\": 5, \"generator\": \"QDXTOP " QDXTOP_VERSION
            "\", \"ranks\": [{\"rank\": 1, \"name\": \"?\xC3\xA9.zip\", \"file\": \"files/?\xC3\xA9.zip\", \"count\": 7}, "
            "{\"rank\": 2, \"name\": \"\\\"Q\\\".ZIP\", \"file\": \"C:\\\\FILES\\\\\\\"Q\\\".ZIP\", \"count\": -2}]}\r\n");
  TopSlots none;
  SelectTop(nullptr, 1, &none);
  EXPECT_EQ(JsonText(none, 1, date), "{\"title\": \"Top 1 downloads\", \"date\": \"2026-12-22\", \"top\": 1, "
                                     "\"generator\": \"QDXTOP " QDXTOP_VERSION "\", \"ranks\": []}\r\n");
  EXPECT_EQ(JsonString(string("a\x01\x7F\\\"", 5)), "\"a\\u0001\\u007f\\\\\\\"\"");
  ArenaRelease();
}

}  // namespace
}  // namespace qdx
