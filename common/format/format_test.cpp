/*
 * Checks Sprintf against the system's verbs, a type's own Format forms, and each inline mismatch
 * marker.
 */
#include "common/format/format.h"

#include <gtest/gtest.h>

namespace format {
namespace {

// A type with its own text forms, as the coded exception has.
struct Forms {
  static constexpr const char* kTypeName = "forms";
  void Format(State& state, char verb) const {
    if (verb == 's') state.out += "short";
    if (verb == 'v') state.out += state.plus ? "detailed" : "plain";
  }
};

TEST(SprintfTest, FillsTheSystemsVerbs) {
  EXPECT_EQ(Sprintf("received request body: %s", std::string("[/var/log]")),
            "received request body: [/var/log]");
  EXPECT_EQ(Sprintf("Response failure: Status %d", 404), "Response failure: Status 404");
  EXPECT_EQ(Sprintf("%v.%v.%v.%v", 1, 0, 369, 0), "1.0.369.0");
  EXPECT_EQ(Sprintf("100%% of %s", "x"), "100% of x");
  EXPECT_EQ(Sprintf("%v %v", true, std::vector<std::string>{"a", "b"}), "true [a b]");
  EXPECT_EQ(Sprintf("%q", std::string_view("a\"b\n")), "\"a\\\"b\\n\"");
  // Width pads on the left by default and on the right with "-": "ab" in width 5 gets three
  // leading spaces.
  EXPECT_EQ(Sprintf("[%5s][%-3d]", "ab", 7), "[   ab][7  ]");
}

TEST(SprintfTest, UsesATypesOwnForms) {
  Forms f;
  // Forms writes nothing for q, and a self-formatting type always reports success, so %q yields
  // empty text rather than a marker.
  EXPECT_EQ(Sprintf("%s|%v|%+v|%q", f, f, f, f), "short|plain|detailed|");
}

TEST(SprintfTest, RendersMismatchesVisibly) {
  struct Row {
    std::string got;
    const char* want;
  } rows[] = {
      {Sprintf("%d", "abc"), "%!d(string=abc)"},
      {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("a %s b"), "a %!s(MISSING) b"},
      {Sprintf("x", "extra", 2), "x%!(EXTRA string=extra, int=2)"},
      {Sprintf("trailing %"), "trailing %!(NOVERB)"},
      {Sprintf("%z", 1), "%!z(int=1)"},
      {Sprintf(""), ""},
  };
  // "%z" shows an unknown verb rendered like a refused one, and an empty template with no
  // arguments gives empty text.
  for (const auto& row : rows) EXPECT_EQ(row.got, row.want);
}

}  // namespace
}  // namespace format
