#include "common/exception/stacktrace.h"

#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/exception/stacktrace_dwarf.h"
#include "common/exception/stacktrace_elf.h"
#include "common/exception/stacktrace_images.h"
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

// A type in the anonymous namespace whose inlined member walks the stack:
// its frame is named with the type and both namespaces.
struct inlinedMember {
  [[gnu::always_inline]] std::vector<SourceFrame> walk() {
    std::vector<SourceFrame> frames;
    WalkStack(0, collectUpTo(frames, 1));
    return frames;
  }
};

[[gnu::noinline]] std::vector<SourceFrame> callsInlinedMember() {
  std::vector<SourceFrame> frames = inlinedMember().walk();
  blockTailCall();
  return frames;
}

// Walks from inside std::invoke, whose helpers the optimiser inlines. With
// an argument of a type of internal linkage, as the request cycle's thread
// has, the inlined helpers have no linkage name in the debug information:
// their names must be qualified from their scopes.
struct localArgument {
  size_t limit;
};

[[gnu::noinline]] std::vector<SourceFrame> walkWithLocalArgument(localArgument argument) {
  std::vector<SourceFrame> frames;
  WalkStack(0, collectUpTo(frames, argument.limit));
  blockTailCall();
  return frames;
}

[[gnu::noinline]] std::vector<SourceFrame> walkThroughInvoke() {
  std::vector<SourceFrame> frames = std::invoke(walkWithLocalArgument, localArgument{6});
  blockTailCall();
  return frames;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string ownExecutable() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, length) : std::string();
}

// The difference between run-time and link-time addresses of this program.
uintptr_t ownLoadBias() {
  uintptr_t bias = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        *static_cast<uintptr_t*>(data) = info->dlpi_addr;
        return 1;  // the program itself comes first
      },
      &bias);
  return bias;
}

// Restores the usual places to look for the program's file at the end of a
// test that changed them.
struct restoreCandidates {
  ~restoreCandidates() { SetExecutableCandidatesForTesting({}); }
};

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
  // An inlined function of internal linkage has no symbol of its own: its
  // name comes from the debug information, qualified by its scopes.
  EXPECT_EQ(frames[0].function, "exception::(anonymous namespace)::walkInlined");
  EXPECT_EQ(frames[0].file, __FILE__);
  EXPECT_EQ(frames[0].line, kInlinedWalkLine);
  EXPECT_EQ(frames[1].function, "exception::(anonymous namespace)::callsInlinedWalk()");
  EXPECT_EQ(frames[1].file, __FILE__);
  EXPECT_EQ(frames[1].line, kInlinedCallLine);
}

// Every frame names its function in full, inlined ones included: the
// namespaces and types around it, and template arguments. The library's
// inlined helpers were once named "__invoke_impl<...>" without "std::".
TEST(StacktraceTest, FramesNameFunctionsWithTheirScopes) {
  const std::vector<SourceFrame> member = callsInlinedMember();
  ASSERT_EQ(member.size(), 1u);
  EXPECT_EQ(member[0].function, "exception::(anonymous namespace)::inlinedMember::walk");

  const std::vector<SourceFrame> frames = walkThroughInvoke();
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0].function,
            "exception::(anonymous namespace)::walkWithLocalArgument(exception::(anonymous "
            "namespace)::localArgument)");
  bool saw_invoke = false;
  for (size_t i = 1; i < frames.size(); ++i) {
    const std::string& name = frames[i].function;
    if (!contains(name, "__invoke")) continue;
    saw_invoke = true;
    // Inlined ("std::__invoke_impl<...>") or not ("void std::__invoke_impl<...>(...)").
    EXPECT_TRUE(contains(name, "std::__invoke")) << name;
    EXPECT_EQ(frames[i].file.rfind("/invoke.h"), frames[i].file.size() - 9) << frames[i].file;
    EXPECT_GT(frames[i].line, 0);
  }
  EXPECT_TRUE(saw_invoke);
  EXPECT_TRUE(contains(frames.back().function, "walkThroughInvoke") ||
              contains(frames[frames.size() - 2].function, "walkThroughInvoke"));
}

TEST(StacktraceTest, ResolveGivesTheCallOfAReturnAddress) {
  const int call_line = __LINE__ + 1;
  const SourceFrame direct = Resolve(returnAddress());
  EXPECT_TRUE(contains(direct.function, "ResolveGivesTheCallOfAReturnAddress")) << direct.function;
  EXPECT_EQ(direct.file, __FILE__);
  EXPECT_EQ(direct.line, call_line);

  // Of the frames inlined at an address, the innermost one.
  const SourceFrame inlined = Resolve(callsInlinedReturnAddress());
  EXPECT_EQ(inlined.function, "exception::(anonymous namespace)::inlinedReturnAddress");
  EXPECT_EQ(inlined.file, __FILE__);
  EXPECT_EQ(inlined.line, kInlinedAddressLine);
}

// Where /proc is missing (a chroot) the program's file is found by the path
// it was started by; a file of another program is never taken for it.
TEST(StacktraceTest, ProgramFileFallsBackAndMustMatchTheRunningImage) {
  const std::string self = ownExecutable();
  ASSERT_FALSE(self.empty());
  restoreCandidates restore;
  static const struct {
    const char* name;
    std::vector<std::string> candidates;
    bool resolves;
  } kRows[] = {
      {"no /proc, then the program", {"/nonexistent/proc/self/exe", self}, true},
      {"another program first", {"/bin/sh", "/nonexistent", self}, true},
      {"only another program", {"/bin/sh"}, false},
      {"nothing readable", {"/nonexistent", "/"}, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> candidates = row.candidates;
    SetExecutableCandidatesForTesting(std::move(candidates));
    const int call_line = __LINE__ + 1;
    const SourceFrame frame = Resolve(returnAddress());
    if (row.resolves) {
      EXPECT_TRUE(contains(frame.function, "ProgramFileFallsBackAndMustMatchTheRunningImage"))
          << frame.function;
      EXPECT_EQ(frame.file, __FILE__);
      EXPECT_EQ(frame.line, call_line);
    } else {
      EXPECT_EQ(frame.function, "unknown");
      EXPECT_EQ(frame.file, "unknown");
      EXPECT_EQ(frame.line, 0);
    }
  }
}

TEST(StacktraceTest, ExecutableCandidatesInOrderOfTrust) {
  // A directory in PATH that holds an executable "fsp-plugin".
  char scratch[] = "/tmp/stacktrace_test.XXXXXX";
  ASSERT_NE(::mkdtemp(scratch), nullptr);
  const std::string dir = scratch;
  const std::string program = dir + "/fsp-plugin";
  std::ofstream(program) << "#!/bin/sh\n";
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const std::string path_env = "/nonexistent:" + dir + ":/usr/bin";
  static const struct {
    const char* exec_path;
    const char* argv0;
    std::vector<std::string> want;  // after the /proc link
  } kRows[] = {
      {"/opt/agent/fsp-plugin",
       "/usr/bin/fsp-plugin",
       {"/opt/agent/fsp-plugin", "/usr/bin/fsp-plugin"}},
      {nullptr, "./bin/fsp-plugin", {"./bin/fsp-plugin"}},
      {"", "fsp-plugin", {"PATH"}},
      {nullptr, "not-in-path-anywhere", {}},
      {nullptr, nullptr, {}},
      {nullptr, "", {}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.argv0 != nullptr ? row.argv0 : "(null)");
    std::vector<std::string> want{"/proc/self/exe"};
    for (const std::string& path : row.want) want.push_back(path == "PATH" ? program : path);
    EXPECT_EQ(ExecutableCandidates("/proc/self/exe", row.exec_path, row.argv0, path_env.c_str()),
              want);
  }
  ::unlink(program.c_str());
  ::rmdir(scratch);
}

// Debug information comes from a file on disk and may be cut short or
// damaged: a lookup then finds less, but never reads outside the sections
// (AddressSanitizer watches) and never loops.
TEST(StacktraceTest, DamagedDebugInformationGivesLessNeverACrash) {
  const std::unique_ptr<elfImage> image = elfImage::Open(ownExecutable());
  ASSERT_NE(image, nullptr);
  dwarfSections whole;
  whole.info = image->Section(".debug_info");
  whole.abbrev = image->Section(".debug_abbrev");
  whole.aranges = image->Section(".debug_aranges");
  whole.line = image->Section(".debug_line");
  whole.line_str = image->Section(".debug_line_str");
  whole.str = image->Section(".debug_str");
  whole.rnglists = image->Section(".debug_rnglists");
  whole.ranges = image->Section(".debug_ranges");
  ASSERT_FALSE(whole.info.empty());
  const uint64_t addr = returnAddress() - 1 - ownLoadBias();
  ASSERT_FALSE(dwarfInfo(whole).FramesAt(addr).empty());

  std::string_view dwarfSections::*const kSections[] = {
      &dwarfSections::info,    &dwarfSections::abbrev,   &dwarfSections::aranges,
      &dwarfSections::line,    &dwarfSections::line_str, &dwarfSections::str,
      &dwarfSections::rnglists};
  for (std::string_view dwarfSections::*section : kSections) {
    const std::string_view bytes = whole.*section;
    // Cut short at a few places, and overwritten with ones (lengths and
    // offsets that point far outside).
    for (const size_t keep :
         {size_t{0}, size_t{1}, size_t{11}, bytes.size() / 2, bytes.size() - 1}) {
      dwarfSections damaged = whole;
      damaged.*section = bytes.substr(0, std::min(keep, bytes.size()));
      dwarfInfo info(damaged);
      info.FramesAt(addr);
      info.FramesAt(addr + 64);
    }
    std::string ones(bytes.size(), '\xff');
    dwarfSections damaged = whole;
    damaged.*section = ones;
    dwarfInfo(damaged).FramesAt(addr);
  }
}

}  // namespace
}  // namespace exception
