#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

// The Windows search also matches 8.3 short names; this filter keeps only
// long names that match the pattern themselves.
TEST(Files, OnlyLongNamesThatMatchThePattern) {
  struct Case {
    const char* name;
    bool kept;
  };
  const Case cases[] = {
      {"Record001.log", true},
      {"record001.LOG", true},
      {"Record.log", true},
      {"Record.log.log", true},
      {"Record\xc3\xa4.log", true},  // non-ASCII bytes are compared as bytes
      {"RECORD~1.LOG", true},        // a long name that looks short
      {"Record1.logx", false},       // reached through its short name
      {"Record001.log.bak", false},
      {"Record001.lo", false},
      {"Recor.log", false},
      {"XRecord001.log", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.kept, platform::matchesWildcard("Record*.log", c.name));
  }
  EXPECT_TRUE(platform::matchesWildcard("*", ""));
  EXPECT_TRUE(platform::matchesWildcard("a*b*c", "aXXbYbZc"));
  EXPECT_FALSE(platform::matchesWildcard("a*b*c", "aXXbYbZ"));
}

}  // namespace
