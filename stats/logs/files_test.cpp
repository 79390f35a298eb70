#include "stats/logs/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qdx {
namespace {

// A rotated name is a log's name and more, or logrotate's dateext form of
// it; looked up only at the lengths the logs' names have.
TEST(RotatedNamesTest, ARotatedNameIsALogsNameAndMoreOrItsDateextForm) {
  RotatedNames names;
  AddLog(&names, "node.log");
  AddLog(&names, "a.log");
  AddLog(&names, "access");
  const struct {
    const char* Name;
    bool Rotated;
  } cases[] = {
      {"node.log.1", true},         {"node.log-20260814", true}, {"node.log.2.gz", true},
      {"node-20260814.log", true},  {"node_1.log.gz", true},     {"a.log.1", true},
      {"access.1", true},           {"access-20260814", true},   {"node.log", false},
      {"a.log", false},             {"nod.log.1", false},        {"other.log.1", false},
      {"node-x20260814.log", false}, {"b.log.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRotatedName(names, c.Name), c.Rotated) << c.Name;
}

TEST(RotatedNamesTest, ManyLogsOfOneLengthAreNoRotationOfEachOther) {
  RotatedNames names;
  char name[32];
  for (int i = 1; i <= 1000; ++i) {
    std::snprintf(name, sizeof name, "%07d.log", i);
    AddLog(&names, name);
  }
  EXPECT_FALSE(IsRotatedName(names, "0000001.log"));
  EXPECT_FALSE(IsRotatedName(names, "0001001.log"));
  EXPECT_TRUE(IsRotatedName(names, "0000001.log.1"));
  EXPECT_TRUE(IsRotatedName(names, "0000999.log-20260814.gz"));
  EXPECT_FALSE(IsRotatedName(names, "0001001.log.1"));
}

}  // namespace
}  // namespace qdx
