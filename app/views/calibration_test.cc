/*
 * Checks the calibration at its limits: no samples, one sample short of a fit, results that push
 * the intercept to its bound, and predictions of exactly 0 and 1. A helper builds uniform lists,
 * and single entries are then changed so that the expected errors can be worked out by hand.
 */
#include "app/views/calibration.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace korva_sf_lib::views {
namespace {

using bot::arena_odds::Sample;

std::vector<Sample> samples(std::size_t n, double predicted, bool won) {
  std::vector<Sample> out(n);
  for (Sample& s : out) {
    s.predicted = predicted;
    s.won = won;
  }
  return out;
}

TEST(FightCalibrationView, NoSamples) {
  const auto v = calibration_from_samples({});
  EXPECT_EQ(FightCalibrationView::serialize_to_value(v).dump(),
            R"({"a":1.0,"b":0.0,"bias":0.0,"brier_after":0.0,"brier_before":0.0,"samples":0})");
}

TEST(FightCalibrationView, BelowFortySamplesNoFit) {
  auto list = samples(39, 0.8, true);
  // The single loss contributes 0.8 * 0.8 = 0.64, each win 0.2 * 0.2 = 0.04.
  list[0].won = false;
  const auto v = calibration_from_samples(list);
  EXPECT_EQ(v.samples, 39U);
  EXPECT_EQ(v.a, 1.0);
  EXPECT_EQ(v.b, 0.0);
  EXPECT_NEAR(v.brier_before, (38 * 0.04 + 0.64) / 39, 1e-12);
  EXPECT_EQ(v.brier_after, v.brier_before);
  EXPECT_NEAR(v.bias, 0.8 - 38.0 / 39, 1e-12);
}

TEST(FightCalibrationView, FortyWinsAtEvenOddsClampTheIntercept) {
  // A chance of 0.5 has logit 0, so the gradient of a is zero and a stays 1, while b climbs past 3
  // and is cut there. sigmoid(3) is about 0.952574, and its squared distance from 1 is 0.0022492.
  const auto v = calibration_from_samples(samples(40, 0.5, true));
  EXPECT_EQ(v.samples, 40U);
  EXPECT_EQ(v.a, 1.0);
  EXPECT_EQ(v.b, 3.0);
  EXPECT_DOUBLE_EQ(v.brier_before, 0.25);
  EXPECT_NEAR(v.brier_after, 0.0022492, 1e-7);
  EXPECT_DOUBLE_EQ(v.bias, -0.5);
}

TEST(FightCalibrationView, EdgeChancesAreClampedOnlyForTheFit) {
  auto list = samples(20, 0.0, false);
  auto ones = samples(20, 1.0, true);
  list.insert(list.end(), ones.begin(), ones.end());
  list[0].won = true;  // a sure loss that was won: its full error counts before the fit
  const auto v = calibration_from_samples(list);
  EXPECT_DOUBLE_EQ(v.brier_before, 1.0 / 40);
  // The predictions average 20 / 40 and 21 fights were won, which gives -0.025.
  EXPECT_NEAR(v.bias, 0.5 - 21.0 / 40, 1e-12);
  EXPECT_TRUE(std::isfinite(v.a));
  EXPECT_TRUE(std::isfinite(v.b));
  EXPECT_TRUE(std::isfinite(v.brier_after));
  EXPECT_GE(v.a, 0.25);
  EXPECT_LE(v.a, 4.0);
}

}  // namespace
}  // namespace korva_sf_lib::views
