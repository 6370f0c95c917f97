/*
 * Table tests for ParseFlags: which flags end up set and what remains after them, and the exact
 * error text for malformed, unknown or badly valued flags.
 */
#include "common/app/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

// Two flags, each with a long first name and a one-letter alias, so the tests can check that an
// alias records the first name.
const BoolFlag kFlags[] = {{{"help", "h"}, "show help"}, {{"version", "v"}, "print the version"}};

TEST(ParseFlagsTest, FlagsUpToTheFirstArgument) {
  struct Row {
    std::vector<std::string> args;
    std::set<std::string> set;
    std::vector<std::string> rest;
  } rows[] = {
      {{}, {}, {}},
      {{"-h"}, {"help"}, {}},
      {{"--help", "--version"}, {"help", "version"}, {}},
      {{"-v", "a.json"}, {"version"}, {"a.json"}},
      {{"a.json", "-h"}, {}, {"a.json", "-h"}},
      {{"--", "-h"}, {}, {"-h"}},
      {{"-v", "--", "--", "x"}, {"version"}, {"--", "x"}},
      {{"-", "-h"}, {}, {"-", "-h"}},
      {{""}, {}, {""}},
      {{"-h=false"}, {}, {}},
      {{"-h", "--help=0"}, {}, {}},
      {{"--version=true", "x"}, {"version"}, {"x"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    auto got = ParseFlags(kFlags, row.args);
    // An ASSERT inside the loop ends the whole test at the first row that fails to parse, printing
    // that row's error.
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->set, row.set);
    EXPECT_EQ(got->rest, row.rest);
  }
}

TEST(ParseFlagsTest, Errors) {
  struct Row {
    std::vector<std::string> args;
    const char* error;
  } rows[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--xyz", "-h"}, "flag provided but not defined: -xyz"},
      {{"-h", "-x=1"}, "flag provided but not defined: -x"},
      {{"-H"}, "flag provided but not defined: -H"},
      {{"---h"}, "bad flag syntax: ---h"},
      {{"-=h"}, "bad flag syntax: -=h"},
      {{"-h=maybe"}, "invalid boolean value \"maybe\" for -h"},
  };
  for (const Row& row : rows) {
    auto got = ParseFlags(kFlags, row.args);
    // These rows have no SCOPED_TRACE, so the arguments are printed here; the next check compares
    // the full message text.
    ASSERT_FALSE(got.has_value()) << ::testing::PrintToString(row.args);
    EXPECT_EQ(got.error().Message(), row.error);
  }
}

}  // namespace
}  // namespace app
