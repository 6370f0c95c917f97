#include "common/exception/stacktrace.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/exception/tail_call.h"

namespace exception {
namespace {

// Each helper records the line of its own call of interest; the barriers keep
// the helpers' frames on the stack in the optimised build.

std::function<bool(const SourceFrame&)> collectUpTo(std::vector<SourceFrame>& frames,
                                                    size_t limit) {
  return [&frames, limit](const SourceFrame& frame) {
    frames.push_back(frame);
    return frames.size() < limit;
  };
}

constexpr int kWalkLine = __LINE__ + 3;
[[gnu::noinline]] std::vector<SourceFrame> walkFromNamedHelper(int skip, size_t limit) {
  std::vector<SourceFrame> frames;
  WalkStack(skip, collectUpTo(frames, limit));
  blockTailCall();
  return frames;
}

constexpr int kInlinedWalkLine = __LINE__ + 3;
[[gnu::always_inline]] inline std::vector<SourceFrame> walkInlined() {
  std::vector<SourceFrame> frames;
  WalkStack(0, collectUpTo(frames, 2));
  return frames;
}

constexpr int kInlinedCallLine = __LINE__ + 2;
[[gnu::noinline]] std::vector<SourceFrame> callsInlinedWalk() {
  std::vector<SourceFrame> frames = walkInlined();
  blockTailCall();
  return frames;
}

[[gnu::noinline]] uintptr_t returnAddress() {
  const auto address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  blockTailCall();
  return address;
}

constexpr int kInlinedAddressLine = __LINE__ + 2;
[[gnu::always_inline]] inline uintptr_t inlinedReturnAddress() {
  const uintptr_t address = returnAddress();
  blockTailCall();
  return address;
}

[[gnu::noinline]] uintptr_t callsInlinedReturnAddress() {
  const uintptr_t address = inlinedReturnAddress();
  blockTailCall();
  return address;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(StacktraceTest, WalkStartsAtTheCallerAndSkipsFrames) {
  const int call_line = __LINE__ + 1;
  const std::vector<SourceFrame> unskipped = walkFromNamedHelper(0, 3);
  const std::vector<SourceFrame> skipped = walkFromNamedHelper(1, 3);

  ASSERT_EQ(unskipped.size(), 3u);
  EXPECT_EQ(unskipped[0].function,
            "exception::(anonymous namespace)::walkFromNamedHelper(int, unsigned long)");
  EXPECT_EQ(unskipped[0].file, __FILE__);
  EXPECT_EQ(unskipped[0].line, kWalkLine);
  EXPECT_TRUE(contains(unskipped[1].function, "WalkStartsAtTheCallerAndSkipsFrames"))
      << unskipped[1].function;
  EXPECT_EQ(unskipped[1].file, __FILE__);
  EXPECT_EQ(unskipped[1].line, call_line);

  ASSERT_EQ(skipped.size(), 3u);
  EXPECT_TRUE(contains(skipped[0].function, "WalkStartsAtTheCallerAndSkipsFrames"))
      << skipped[0].function;
  EXPECT_EQ(skipped[0].line, call_line + 1);
  // The frames above the test body are the same in both walks.
  EXPECT_EQ(skipped[1].function, unskipped[2].function);
  EXPECT_EQ(skipped[1].file, unskipped[2].file);
  EXPECT_EQ(skipped[1].line, unskipped[2].line);
}

TEST(StacktraceTest, WalkReachesTheOutermostFrameWhenNeverStopped) {
  const std::vector<SourceFrame> frames = walkFromNamedHelper(0, SIZE_MAX);
  // The test runner sits between this test and main.
  ASSERT_GT(frames.size(), 3u);
  bool saw_main = false;
  for (const SourceFrame& frame : frames) saw_main = saw_main || frame.function == "main";
  EXPECT_TRUE(saw_main);
}

// An inlined function is a frame of its own whose position is the call inside
// it; the function it was inlined into follows with the line of that call.
TEST(StacktraceTest, WalkReportsInlinedFramesWithCallSites) {
  const std::vector<SourceFrame> frames = callsInlinedWalk();
  ASSERT_EQ(frames.size(), 2u);
  // Debug information names an inlined function of internal linkage without
  // its namespace; only the name is certain.
  EXPECT_TRUE(contains(frames[0].function, "walkInlined")) << frames[0].function;
  EXPECT_EQ(frames[0].file, __FILE__);
  EXPECT_EQ(frames[0].line, kInlinedWalkLine);
  EXPECT_EQ(frames[1].function, "exception::(anonymous namespace)::callsInlinedWalk()");
  EXPECT_EQ(frames[1].file, __FILE__);
  EXPECT_EQ(frames[1].line, kInlinedCallLine);
}

TEST(StacktraceTest, ResolveGivesTheCallOfAReturnAddress) {
  const int call_line = __LINE__ + 1;
  const SourceFrame direct = Resolve(returnAddress());
  EXPECT_TRUE(contains(direct.function, "ResolveGivesTheCallOfAReturnAddress")) << direct.function;
  EXPECT_EQ(direct.file, __FILE__);
  EXPECT_EQ(direct.line, call_line);

  // Of the frames inlined at an address, the innermost one.
  const SourceFrame inlined = Resolve(callsInlinedReturnAddress());
  EXPECT_TRUE(contains(inlined.function, "inlinedReturnAddress")) << inlined.function;
  EXPECT_EQ(inlined.file, __FILE__);
  EXPECT_EQ(inlined.line, kInlinedAddressLine);
}

}  // namespace
}  // namespace exception
