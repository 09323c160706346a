#include "core/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace n = core::numeric;

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double x;
    double want;
  };
  for (auto c : std::vector<Case>{{0.5, 0},
                                  {1.5, 2},
                                  {2.5, 2},
                                  {-0.5, -0},
                                  {-1.5, -2},
                                  {2.4999, 2},
                                  {2.5001, 3},
                                  {254.5, 254},
                                  {255.5, 256}}) {
    EXPECT_EQ(n::round_half_even(c.x), c.want) << c.x;
  }
  EXPECT_EQ(n::round_int(3.5), 4);
}

TEST(RoundPlaces, RoundsTheStoredDoubleLikePython) {
  struct Case {
    double x;
    int places;
    double want;
  };
  // 41.25 and 43.75 are exact ties (to even); 2.675 and 1.15 are stored a hair below and above
  // their printed value, which x * 100 rounded would get wrong; 35 / (3 / 4.0) is 46.666...
  for (auto c : std::vector<Case>{{41.25, 1, 41.2},
                                  {43.75, 1, 43.8},
                                  {0.25, 1, 0.2},
                                  {2.675, 2, 2.67},
                                  {1.15, 1, 1.1},
                                  {35 / 0.75, 1, 46.7},
                                  {-41.25, 1, -41.2},
                                  {49.0, 1, 49.0},
                                  {1234.5, 0, 1234.0}}) {
    EXPECT_EQ(n::round_places(c.x, c.places), c.want) << c.x << " to " << c.places;
  }
}

TEST(FloorDiv, MatchesFloorForMixedSigns) {
  struct Case {
    long long a, b, q, r;
  };
  for (auto c : std::vector<Case>{{7, 2, 3, 1},
                                  {-7, 2, -4, 1},
                                  {7, -2, -4, -1},
                                  {-7, -2, 3, -1},
                                  {6, 3, 2, 0},
                                  {-6, 3, -2, 0}}) {
    EXPECT_EQ(n::floor_div(c.a, c.b), c.q) << c.a << "//" << c.b;
    EXPECT_EQ(n::floor_mod(c.a, c.b), c.r) << c.a << "%" << c.b;
  }
  EXPECT_EQ(n::floor_div(-7.0, 2.0), -4.0);
  EXPECT_DOUBLE_EQ(n::floor_mod(-1.0, 360.0), 359.0);
}

TEST(Percentile, InterpolatesLinearlyBetweenRanks) {
  std::vector<double> v{4, 1, 3, 2};
  EXPECT_DOUBLE_EQ(n::percentile(v, 0), 1);
  EXPECT_DOUBLE_EQ(n::percentile(v, 100), 4);
  EXPECT_DOUBLE_EQ(n::percentile(v, 50), 2.5);
  EXPECT_DOUBLE_EQ(n::percentile(v, 25), 1.75);
  auto many = n::percentiles(v, std::vector<double>{10, 90});
  EXPECT_DOUBLE_EQ(many[0], 1.3);
  EXPECT_DOUBLE_EQ(many[1], 3.7);
  EXPECT_DOUBLE_EQ(n::median(std::vector<double>{5, 1, 3}), 3);
  EXPECT_TRUE(std::isnan(n::median(std::vector<double>{})));
}

TEST(Median, SelectionAgreesWithTheSortedMedian) {
  for (std::vector<double> v :
       {std::vector<double>{3, 1, 2}, {4, 1, 3, 2}, {7}, {5, 5, 1, 9, 2, 8}}) {
    const double want = n::percentile(v, 50);
    EXPECT_DOUBLE_EQ(n::median(v), want);
    EXPECT_DOUBLE_EQ(n::median_inplace(v), want);
  }
  std::vector<double> none;
  EXPECT_TRUE(std::isnan(n::median_inplace(none)));
}
