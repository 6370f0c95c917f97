// The walk plan: which directories of a request are walked, which follow
// another walk, and what a follower gets when that walk fails, does not meet
// it, or seems stuck.
#include "src/handler/walk_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace handler {
namespace {

constexpr fswalk::DirId kRoot{1, 1}, kUsr{1, 2}, kShare{1, 3}, kDoc{1, 4}, kLib{1, 5};

DirLineage lineage(fswalk::DirId id, std::vector<fswalk::DirId> above = {}) {
  return DirLineage{.id = id, .above = std::move(above)};
}

// A step in a short form: "walk 1 reporting 2" / "measured 1: size=5".
std::string describe(const std::optional<WalkPlan::Step>& step) {
  if (!step) return "none";
  if (step->measured) {
    return "measured " + std::to_string(step->path) +
           ": size=" + std::to_string(step->measured->total_size);
  }
  std::string text = "walk " + std::to_string(step->path);
  if (!step->report.empty()) text += " reporting";
  for (const fswalk::DirId& id : step->report) text += " " + std::to_string(id.ino);
  return text;
}

std::string describe(const std::vector<std::pair<size_t, fswalk::Summary>>& measured) {
  std::string text;
  for (const auto& [path, summary] : measured) {
    if (!text.empty()) text += ", ";
    text += std::to_string(path) + ": size=" + std::to_string(summary.total_size) +
            " files=" + std::to_string(summary.direct_files) +
            " dirs=" + std::to_string(summary.direct_dirs);
  }
  return text;
}

fswalk::Summary walked(int64_t size, std::vector<std::optional<fswalk::Subtotal>> reported = {}) {
  return fswalk::Summary{.total_size = size,
                         .direct_files = 1,
                         .direct_dirs = 2,
                         .root_listed = true,
                         .reported = std::move(reported)};
}

// Inner directories listed before the outer one still wait for it: the
// outermost is walked once and measures every one of them.
TEST(WalkPlanTest, TheOutermostDirectoryIsWalkedAndMeasuresTheRest) {
  WalkPlan plan;
  plan.Add(0, lineage(kDoc, {kShare, kUsr, kRoot}));  // /usr/share/doc
  plan.Add(1, lineage(kShare, {kUsr, kRoot}));        // /usr/share
  plan.Add(2, lineage(kUsr, {kRoot}));                // /usr
  plan.Add(3, lineage(kLib, {kUsr, kRoot}));          // /usr/lib
  EXPECT_EQ(describe(plan.Next()), "walk 2 reporting 4 3 5");
  EXPECT_EQ(describe(plan.Next()), "none");  // the others follow the walk of /usr
  EXPECT_FALSE(plan.HasWaiting());
  EXPECT_EQ(plan.LeadersFollowed(), std::vector<size_t>{2});

  const auto measured = plan.Finish(
      2, walked(100, {fswalk::Subtotal{.total_size = 7, .direct_files = 3},
                      fswalk::Subtotal{.total_size = 40, .direct_dirs = 1}, std::nullopt}));
  // /usr/lib was not met as a walk of its own would meet it: walked alone.
  EXPECT_EQ(describe(measured), "0: size=7 files=3 dirs=0, 1: size=40 files=0 dirs=1");
  EXPECT_EQ(describe(plan.Next()), "walk 3");
  EXPECT_EQ(describe(plan.Next()), "none");
}

// The same directory under two names (a link on the way, an environment
// reference) is walked once; the second takes the whole result.
TEST(WalkPlanTest, TheSameDirectoryTwiceIsWalkedOnce) {
  WalkPlan plan;
  plan.Add(0, lineage(kShare, {kUsr}));
  plan.Add(4, lineage(kShare, {kUsr}));
  EXPECT_EQ(describe(plan.Next()), "walk 0");
  EXPECT_EQ(describe(plan.Next()), "none");
  EXPECT_EQ(describe(plan.Finish(0, walked(9))), "4: size=9 files=1 dirs=2");
}

// A follower takes nothing from a walk that failed, skipped an unreadable
// directory (the leader's path would be named), or seems stuck: it is
// walked on its own and never follows again.
TEST(WalkPlanTest, FollowersOfAFailedSkippingOrStuckWalkAreWalkedAlone) {
  fswalk::Summary skipping = walked(5, {fswalk::Subtotal{.total_size = 1}});
  skipping.unreadable = {"/usr/secret"};
  skipping.unreadable_count = 1;
  const struct {
    const char* name;
    std::function<void(WalkPlan&)> end;
  } cases[] = {
      {"failed",
       [](WalkPlan& plan) {
         EXPECT_EQ(describe(plan.Finish(0, std::unexpected(exception::Error::New("open /usr/x")))),
                   "");
       }},
      {"skipped", [&](WalkPlan& plan) { EXPECT_EQ(describe(plan.Finish(0, skipping)), ""); }},
      {"stuck", [](WalkPlan& plan) { EXPECT_TRUE(plan.Release(0)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WalkPlan plan;
    plan.Add(0, lineage(kUsr));
    plan.Add(1, lineage(kShare, {kUsr}));
    plan.Add(2, lineage(kUsr));
    EXPECT_EQ(describe(plan.Next()), "walk 0 reporting 3");
    c.end(plan);
    EXPECT_TRUE(plan.HasWaiting());
    // Alone, each is walked at once (reporting what still waits) and
    // follows nobody.
    EXPECT_EQ(describe(plan.Next()), "walk 1 reporting 2");
    EXPECT_EQ(describe(plan.Next()), "walk 2");
    EXPECT_FALSE(plan.Release(1));
  }
}

// A directory whose status came late takes numbers a walk under way or a
// finished one measured; one that nobody measured is walked.
TEST(WalkPlanTest, LateDirectoriesUseWhatWalksMeasure) {
  WalkPlan plan;
  plan.Add(0, lineage(kUsr));
  plan.Add(1, lineage(kShare, {kUsr}));
  EXPECT_EQ(describe(plan.Next()), "walk 0 reporting 3");
  plan.Add(2, lineage(kShare, {kUsr}));  // under way: follows
  plan.Add(3, lineage(kLib, {kUsr}));    // not reported: walked
  EXPECT_EQ(describe(plan.Next()), "walk 3");
  EXPECT_EQ(describe(plan.Finish(0, walked(50, {fswalk::Subtotal{.total_size = 8}}))),
            "1: size=8 files=0 dirs=0, 2: size=8 files=0 dirs=0");
  plan.Add(5, lineage(kUsr));  // finished: measured already
  EXPECT_EQ(describe(plan.Next()), "measured 5: size=50");
  EXPECT_EQ(describe(plan.Next()), "none");
}

// Without nested measuring (hard links counted once per walk) only the same
// directory shares a walk; directories inside others are walked at once.
TEST(WalkPlanTest, WithoutNestedMeasuringOnlyTheSameDirectoryShares) {
  WalkPlan plan(/*nested=*/false);
  plan.Add(0, lineage(kShare, {kUsr}));
  plan.Add(1, lineage(kUsr));
  plan.Add(2, lineage(kUsr));
  EXPECT_EQ(describe(plan.Next()), "walk 0");
  EXPECT_EQ(describe(plan.Next()), "walk 1");
  EXPECT_EQ(describe(plan.Next()), "none");
  EXPECT_EQ(describe(plan.Finish(1, walked(3))), "2: size=3 files=1 dirs=2");
}

// Identities that say each is above the other (no file system gives that)
// must not leave both waiting for ever.
TEST(WalkPlanTest, DirectoriesAboveEachOtherStillGetWalked) {
  WalkPlan plan;
  plan.Add(0, lineage(kShare, {kLib}));
  plan.Add(1, lineage(kLib, {kShare}));
  EXPECT_EQ(describe(plan.Next()), "walk 0 reporting 5");
  EXPECT_EQ(describe(plan.Finish(0, walked(1, {std::nullopt}))), "");
  EXPECT_EQ(describe(plan.Next()), "walk 1");
}

}  // namespace
}  // namespace handler
