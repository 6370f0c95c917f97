/*
 * Checks AddSaturating on sums at and just past the largest int64_t, and that a sum once saturated
 * stays there.
 */
#include "common/fswalk/saturating.h"

#include <gtest/gtest.h>

namespace fswalk {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(AddSaturatingTest, StopsAtTheLargestValue) {
  struct Row {
    // fits is false exactly when the true sum passes kMax; sum is then pinned at kMax, e.g. kMax -
    // 5 plus 6.
    int64_t sum, value, want;
    bool fits;
  } rows[] = {
      {0, 0, 0, true},           {1, 2, 3, true},
      {kMax - 1, 1, kMax, true}, {kMax, 0, kMax, true},
      {kMax, 1, kMax, false},    {kMax - 5, 6, kMax, false},
      {kMax, kMax, kMax, false}, {kMax / 2 + 1, kMax / 2 + 1, kMax, false},
  };
  for (const Row& row : rows) {
    int64_t sum = row.sum;
    EXPECT_EQ(AddSaturating(sum, row.value), row.fits) << row.sum << " + " << row.value;
    EXPECT_EQ(sum, row.want) << row.sum << " + " << row.value;
  }
}

TEST(AddSaturatingTest, StaysSaturatedOverManyAdds) {
  int64_t sum = 0;
  bool fits = true;
  // Three adds of kMax / 3 fit and the fourth overflows; the add sits left of && so every add
  // still runs.
  for (int i = 0; i < 5; ++i) fits = AddSaturating(sum, kMax / 3) && fits;
  EXPECT_FALSE(fits);
  EXPECT_EQ(sum, kMax);
  EXPECT_TRUE(AddSaturating(sum, 0));
  EXPECT_EQ(sum, kMax);
}

}  // namespace
}  // namespace fswalk
