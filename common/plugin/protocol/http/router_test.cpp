/*
 * Tests Router against single templates, refused templates and several entries at once. Each table
 * row gets a fresh Router, so rows cannot affect one another. A match is checked by comparing its
 * entry pointer with the one Add returned, and its variables map exactly.
 */
#include "common/plugin/protocol/http/router.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace http {
namespace {

using Vars = std::map<std::string, std::string>;

// The rows show the following. Literal paths match only exactly, with no trailing-slash, case or
// "//" and "." tolerance. The empty template matches only the empty path. A bare or empty-pattern
// variable needs at least one byte and stops at "/". ".*" can span slashes or be empty. Braces
// inside a pattern, such as "{3}", stay part of it.
TEST(RouterTest, MatchesWholeDecodedPaths) {
  struct Row {
    std::string tmpl;
    std::string path;
    bool matches;
    Vars vars;
  } rows[] = {
      {"/filesystem/command", "/filesystem/command", true, {}},
      {"/filesystem/command", "/filesystem/command/", false, {}},
      {"/filesystem/command/", "/filesystem/command", false, {}},
      {"/filesystem/command", "/Filesystem/command", false, {}},
      {"/filesystem/command", "/filesystem//command", false, {}},
      {"/filesystem/command", "/filesystem/./command", false, {}},
      {"/filesystem/command", "/filesystem/commandX", false, {}},
      {"/filesystem/command", "X/filesystem/command", false, {}},
      {"", "", true, {}},
      {"", "/", false, {}},
      // Literal text is never read as an expression.
      {"/a+b(c).d", "/a+b(c).d", true, {}},
      {"/a+b(c).d", "/aab(c)Xd", false, {}},
      {"/a/{id}", "/a/123", true, {{"id", "123"}}},
      {"/a/{id}", "/a/", false, {}},
      {"/a/{id}", "/a/1/2", false, {}},
      {"/a/{id:}", "/a/x", true, {{"id", "x"}}},
      {"/a/{id:}", "/a/", false, {}},
      {"/a/{id:[0-9]+}", "/a/12", true, {{"id", "12"}}},
      {"/a/{id:[0-9]+}", "/a/12x", false, {}},
      {"/a/{id:[0-9]{3}}", "/a/123", true, {{"id", "123"}}},
      {"/a/{id:[0-9]{3}}", "/a/1234", false, {}},
      {"/a/{rest:.*}", "/a/b/c", true, {{"rest", "b/c"}}},
      {"/a/{rest:.*}", "/a/", true, {{"rest", ""}}},
      {"/{dir}/{file}.json", "/logs/today.json", true, {{"dir", "logs"}, {"file", "today"}}},
      // An alternation stays inside its variable.
      {"/{x:a|b}c", "/bc", true, {{"x", "b"}}},
      {"/{x:a|b}c", "/a", false, {}},
      // So do flags.
      {"/{x:(?i)abc}/def", "/ABC/def", true, {{"x", "ABC"}}},
      {"/{x:(?i)abc}/def", "/ABC/DEF", false, {}},
      {"/{x:(?:ab)+}", "/abab", true, {{"x", "abab"}}},
      // Bytes, whatever their encoding.
      {"/caf\xc3\xa9/{x}",
       std::string("/caf\xc3\xa9/\xff\x00", 9),
       true,
       {{"x", std::string("\xff\x00", 2)}}},
      {"/caf\xc3\xa9", "/cafe", false, {}},
  };
  // SCOPED_TRACE prints both strings escaped, which matters for the rows with raw bytes and an
  // embedded NUL.
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "template " << ::testing::PrintToString(row.tmpl)
                                      << ", path " << ::testing::PrintToString(row.path));
    Router router;
    auto entry = router.Add(row.tmpl);
    ASSERT_TRUE(entry.has_value()) << entry.error().Message();
    auto match = router.Match(row.path);
    ASSERT_EQ(match.has_value(), row.matches);
    if (match) {
      // The pointer returned by Add is the identity that Match reports back.
      EXPECT_EQ(match->entry, *entry);
      EXPECT_EQ(match->variables, row.vars);
    }
  }
}

// Each row checks the exact refusal message and that the refused template matches nothing. It then
// adds a catch-all "/{any:.*}" to show that later entries still work.
TEST(RouterTest, RefusedTemplatesNeverMatch) {
  struct Row {
    std::string tmpl;
    std::string path;  // what the template seems to mean
    std::string error;
  } rows[] = {
      {"filesystem/command", "filesystem/command",
       "path template \"filesystem/command\" does not begin with \"/\""},
      {"/a/{id", "/a/{id", "unbalanced braces in path template \"/a/{id\""},
      {"/a/id}", "/a/id}", "unbalanced braces in path template \"/a/id}\""},
      {"/a/{id:[0-9]{3}", "/a/123", "unbalanced braces in path template \"/a/{id:[0-9]{3}\""},
      {"/a/{}", "/a/x", "variable without a name in path template \"/a/{}\""},
      {"/a/{:[0-9]+}", "/a/1", "variable without a name in path template \"/a/{:[0-9]+}\""},
      {"/{a}/{a}", "/x/y", "variable \"a\" appears twice in path template \"/{a}/{a}\""},
      {"/a/{id:([0-9]+)}", "/a/1",
       "variable \"id\": pattern \"([0-9]+)\" has a capturing group; use (?:...)"},
      {"/a/{id:(?P<n>x)}", "/a/x",
       "variable \"id\": pattern \"(?P<n>x)\" has a capturing group; use (?:...)"},
      {"/a/{id:[0-9}", "/a/1", "variable \"id\": missing ]: [0-9"},
      {"/a/{id:x)(y}", "/a/x)(y", "variable \"id\": unexpected ): x)(y"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tmpl);
    Router router;
    auto refused = router.Add(row.tmpl);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Message(), row.error);
    EXPECT_FALSE(router.Match(row.path).has_value());
    // The refused template does not hide the entries after it.
    auto fallback = router.Add("/{any:.*}");
    ASSERT_TRUE(fallback.has_value());
    auto match = router.Match(row.path);
    // "filesystem/command" has no leading "/", so even the catch-all cannot match it and that row
    // skips the check.
    if (row.path.front() == '/') {
      ASSERT_TRUE(match.has_value());
      EXPECT_EQ(match->entry, *fallback);
    }
  }
}

// "/a/1" satisfies all three templates but goes to the first one added. "/a/x" fails "[0-9]+" and
// falls through to "{name}". "shadowed" can never win, because anything it matches is taken
// earlier. "/b" matches nothing.
TEST(RouterTest, FirstMatchInRegistrationOrderWins) {
  Router router;
  auto specific = router.Add("/a/{id:[0-9]+}");
  auto general = router.Add("/a/{name}");
  auto shadowed = router.Add("/a/1");
  ASSERT_TRUE(specific && general && shadowed);
  struct Row {
    const char* path;
    const Router::Entry* want;
  } rows[] = {{"/a/1", *specific}, {"/a/x", *general}, {"/b", nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    auto match = router.Match(row.path);
    EXPECT_EQ(match ? match->entry : nullptr, row.want);
  }
}

}  // namespace
}  // namespace http
