/*
 * Tests the coded exception's message, text forms and captured stack. Helpers marked noinline
 * create exceptions at source lines recorded through __LINE__ constants, so the file:line printed
 * for each frame can be compared exactly. splitLines and holdsFrames break the output into lines
 * and check the two-line frame layout. Further tests cover the depth cap under deep recursion, the
 * data line, nested causes, unresolvable addresses and formatting from several threads at once.
 */
#include "common/exception/exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/exception/exception_impl.h"
#include "common/exception/stack.h"
#include "common/exception/tail_call.h"
#include "common/format/format.h"

namespace exception {
namespace {

constexpr const char* kCode = "ErrFileSystemLogMsgListener";
constexpr const char* kHelperName = "\t\texception::(anonymous namespace)::newFromNamedHelper(";

// The line of the New call in newFromNamedHelper.
constexpr int kHelperNewLine = __LINE__ + 1;
// noinline keeps the helper as its own frame, whose name the tests look for in the first frame
// line.
[[gnu::noinline]] Error newFromNamedHelper(Error cause) { return New(kCode, std::move(cause)); }

// Recursion that keeps every level's frame: the barrier after the recursive
// call stops the compiler from turning it into a tail call.
constexpr int kRecurseNewLine = __LINE__ + 2;
[[gnu::noinline]] Error recurseThenNew(int depth) {
  // Only the innermost level creates the exception, so the first frame is at this line and every
  // outer frame is at the recursive call below.
  if (depth == 0) return New(kCode, Error());
  Error made = recurseThenNew(depth - 1);
  blockTailCall();
  return made;
}
// The recursive call sits on the line right after the New call, which is what every outer
// recursion frame reports.
constexpr int kRecurseCallLine = kRecurseNewLine + 1;

// A final line feed yields no empty last line, e.g. "a\nb\n" gives two lines, while empty lines in
// the middle are kept.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// True when lines [from, from + 2 * frames) hold frames in the two-line
// layout: "\t\t<function>", then "\t<file>:<line>".
bool holdsFrames(const std::vector<std::string>& lines, size_t from, size_t frames) {
  if (from + 2 * frames > lines.size()) return false;
  for (size_t i = from; i < from + 2 * frames; i += 2) {
    const std::string& function = lines[i];
    const std::string& position = lines[i + 1];
    // A function line needs exactly two leading tabs followed by at least one other character.
    if (function.size() <= 2 || function.compare(0, 2, "\t\t") != 0 || function[2] == '\t') {
      return false;
    }
    if (position.size() <= 1 || position[0] != '\t' || position[1] == '\t') return false;
    // Only the text after the last colon must be digits, so a file path that itself contains
    // colons is still accepted.
    const size_t colon = position.rfind(':');
    if (colon == std::string::npos || colon + 1 == position.size()) return false;
    if (position.find_first_not_of("0123456789", colon + 1) != std::string::npos) return false;
  }
  return true;
}

size_t depthOf(const Error& err) {
  // The cast holds only for Errors made by New or newException, which are the only ones passed
  // here.
  return static_cast<const exceptionImpl*>(err.Value())->Callers().Frames().size();
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(ExceptionTest, MessageAndCodeAreTheCodeAlone) {
  const CodedError err = New(kCode, Error::New("EOF"));
  EXPECT_EQ(err->Error(), kCode);
  EXPECT_EQ(err->GetErrorCode(), kCode);
  EXPECT_EQ(err.Message(), kCode);
  EXPECT_EQ(err->GetInnerError().Message(), "EOF");
  EXPECT_FALSE(err->GetData().has_value());
  // An empty cause stays empty: the inner error converts to false.
  EXPECT_FALSE(New(kCode, Error())->GetInnerError());
}

TEST(ExceptionTest, VerbsWithoutFramesGiveTheCodeOrNothing) {
  const Error err = New(kCode, Error::New("EOF"));
  // The + flag does not change s, so %+s matches %s, and every verb other than s and v prints
  // nothing.
  static const struct {
    const char* tmpl;
    std::string want;
  } kRows[] = {
      {"%s", std::string(kCode) + "\n"},
      {"%+s", std::string(kCode) + "\n"},
      {"%q", ""},
      {"%+q", ""},
      {"%d", ""},
      {"%x", ""},
      {"[%t]", "[]"},
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(format::Sprintf(row.tmpl, err), row.want) << row.tmpl;
  }
}

// The first frame is the function that called New, at the line of the call:
// the capture's own frames are skipped and the lookup is made before the
// return address. Without a cause nothing follows the frame.
TEST(ExceptionTest, PlainFormIsCodeAndTheCallersFrame) {
  const std::string text = format::Sprintf("%v", newFromNamedHelper(Error()));
  const std::vector<std::string> lines = splitLines(text);
  // Three lines: the code, the helper's function line and its file:line; with no cause, nothing
  // follows.
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_EQ(lines[0], kCode);
  EXPECT_TRUE(startsWith(lines[1], kHelperName)) << lines[1];
  EXPECT_EQ(lines[2], format::Sprintf("\t%s:%d", __FILE__, kHelperNewLine));
  EXPECT_EQ(text.back(), '\n');
}

TEST(ExceptionTest, DetailedFormPrintsEveryCapturedFrame) {
  // Names the line of the helper call below, which the second frame must report.
  const int call_line = __LINE__ + 1;
  const Error err = newFromNamedHelper(Error());
  const std::string text = format::Sprintf("%+v", err);
  const std::vector<std::string> lines = splitLines(text);
  const size_t depth = depthOf(err);
  // The helper, this test and the test runner's frames above it.
  ASSERT_GE(depth, 3u);
  ASSERT_LE(depth, static_cast<size_t>(stack::kMaxDepth));
  // One code line plus two lines per frame, and no cause line.
  ASSERT_EQ(lines.size(), 1 + 2 * depth) << text;
  EXPECT_EQ(lines[0], kCode);
  EXPECT_TRUE(holdsFrames(lines, 1, depth)) << text;
  // Without a cause, the plain form (the code and the first frame) is a prefix of the detailed
  // form.
  EXPECT_TRUE(startsWith(text, format::Sprintf("%v", err))) << text;
  // An outer frame is also resolved at its call, not after it.
  EXPECT_NE(lines[3].find("DetailedFormPrintsEveryCapturedFrame"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], format::Sprintf("\t%s:%d", __FILE__, call_line));
  EXPECT_EQ(text.back(), '\n');
}

TEST(ExceptionTest, DeepStackKeepsTheInnermostFrames) {
  // 100 levels exceed kMaxDepth, so only the innermost frames are kept and every printed frame
  // belongs to recurseThenNew.
  const Error err = recurseThenNew(100);
  const std::string text = format::Sprintf("%+v", err);
  const std::vector<std::string> lines = splitLines(text);
  ASSERT_EQ(lines.size(), 1 + 2 * static_cast<size_t>(stack::kMaxDepth)) << text;
  for (size_t i = 1; i < lines.size(); i += 2) {
    SCOPED_TRACE(i);
    EXPECT_NE(lines[i].find("recurseThenNew"), std::string::npos) << lines[i];
    const int line = i == 1 ? kRecurseNewLine : kRecurseCallLine;
    EXPECT_EQ(lines[i + 1], format::Sprintf("\t%s:%d", __FILE__, line));
  }
}

TEST(ExceptionTest, PlainCauseIsTheLastLine) {
  const Error err = newFromNamedHelper(Error::New("EOF"));
  for (const char* tmpl : {"%v", "%+v"}) {
    const std::string text = format::Sprintf(tmpl, err);
    const std::vector<std::string> lines = splitLines(text);
    // %v prints one frame and %+v every captured frame; either way the cause adds one final line.
    const size_t frames = std::string(tmpl) == "%v" ? 1 : depthOf(err);
    // The code line, two lines per frame and the "EOF" line.
    ASSERT_EQ(lines.size(), 2 + 2 * frames) << tmpl << "\n" << text;
    EXPECT_TRUE(holdsFrames(lines, 1, frames)) << tmpl << "\n" << text;
    EXPECT_EQ(lines.back(), "EOF") << tmpl;
    EXPECT_EQ(text.back(), '\n') << tmpl;
  }
}

// The outer frames come first, then the inner exception's whole form in the
// same flavour, then the line feed that ends every cause.
TEST(ExceptionTest, NestedExceptionRepeatsTheLayoutAfterTheOuterFrames) {
  const Error inner = New("ErrInner", Error::New("EOF"));
  const Error outer = New("ErrOuter", inner);
  static const struct {
    const char* tmpl;
    bool all_frames;
  } kRows[] = {{"%v", false}, {"%+v", true}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.tmpl);
    const std::string text = format::Sprintf(row.tmpl, outer);
    const std::string inner_text = format::Sprintf(row.tmpl, inner);
    ASSERT_TRUE(startsWith(text, "ErrOuter\n")) << text;
    ASSERT_TRUE(endsWith(text, inner_text + "\n")) << text;
    ASSERT_TRUE(startsWith(inner_text, "ErrInner\n")) << inner_text;
    ASSERT_TRUE(endsWith(inner_text, "\nEOF\n")) << inner_text;
    // Removing the inner text and the line feed that ends the cause leaves only the outer code and
    // frames.
    const std::string outer_part = text.substr(0, text.size() - inner_text.size() - 1);
    const size_t frames = row.all_frames ? depthOf(outer) : 1;
    const std::vector<std::string> lines = splitLines(outer_part);
    EXPECT_EQ(lines.size(), 1 + 2 * frames) << outer_part;
    EXPECT_TRUE(holdsFrames(lines, 1, frames)) << outer_part;
  }
}

TEST(ExceptionTest, DataLineOnlyForAMapWithEntries) {
  static const struct {
    const char* name;
    std::optional<Exception::Data> data;
    std::string want_line;  // empty: no data line
  } kRows[] = {
      {"absent", std::nullopt, ""},
      {"empty", Exception::Data{}, ""},
      {"two entries", Exception::Data{{"k", "v"}, {"k2", "v2"}}, "\tdata-map[k:v k2:v2]"},
      {"value as is", Exception::Data{{"path", "/tmp/a b:c"}}, "\tdata-map[path:/tmp/a b:c]"},
  };
  for (const auto& row : kRows) {
    // Called directly, newException's stack starts one frame further out;
    // only the layout of the frame matters here.
    const Error err(newException(kCode, Error(), row.data));
    for (const char* tmpl : {"%v", "%+v"}) {
      SCOPED_TRACE(std::string(row.name) + " " + tmpl);
      const std::vector<std::string> lines = splitLines(format::Sprintf(tmpl, err));
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(lines[0], kCode);
      if (row.want_line.empty()) {
        EXPECT_TRUE(holdsFrames(lines, 1, 1)) << lines[1];
      } else {
        EXPECT_EQ(lines[1], row.want_line);
        EXPECT_TRUE(holdsFrames(lines, 2, 1)) << lines[2];
      }
    }
    // %s never shows the data, whatever the map holds.
    EXPECT_EQ(format::Sprintf("%s", err), std::string(kCode) + "\n") << row.name;
  }
}

TEST(ExceptionTest, UnresolvableAddressPrintsUnknown) {
  const auto heap = std::make_unique<int>(0);
  const uintptr_t kRows[] = {0, 1, 16, reinterpret_cast<uintptr_t>(heap.get())};
  for (const uintptr_t address : kRows) {
    std::string out;
    format::State state{out};
    formatStack(state, address);
    EXPECT_EQ(out, "\t\tunknown\n\tunknown:0\n") << address;
  }
}

// Formatting resolves names through one shared lookup state; threads that
// format at the same time must all get the full text.
TEST(ExceptionTest, ConcurrentFormattingGivesTheSameText) {
  const Error err = newFromNamedHelper(Error::New("EOF"));
  std::vector<std::string> texts(4);
  std::vector<std::thread> threads;
  for (std::string& text : texts) {
    // Each thread writes only its own string and reads err, which no thread changes.
    threads.emplace_back([&text, &err] { text = format::Sprintf("%+v", err); });
  }
  for (std::thread& thread : threads) thread.join();
  // The reference text is made after every thread has joined; each thread's text must match it
  // byte for byte.
  const std::string want = format::Sprintf("%+v", err);
  EXPECT_TRUE(startsWith(want, std::string(kCode) + "\n" + kHelperName)) << want;
  for (const std::string& text : texts) EXPECT_EQ(text, want);
}

}  // namespace
}  // namespace exception
