/*
 * Scores recorded win predictions against the fights' results and fits a two-parameter correction,
 * sigmoid(b + a * logit(p)). One pass over the samples gathers the raw error and bias along with
 * the clamped logits; gradient descent then works on those logits and the 0/1 results. With too
 * few samples the identity correction a = 1, b = 0 is returned, and a failed load passes through
 * as its error text.
 */
#include "app/views/calibration.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace korva_sf_lib::views {
namespace {

constexpr double kChanceFloor = 0.000001;
constexpr double kChanceCeiling = 0.999999;
constexpr int kSteps = 4000;
constexpr double kLearningRate = 0.05;

double sigmoid(double z) {
  return 1.0 / (1.0 + std::exp(-z));
}

nlohmann::json number_or_null(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

}  // namespace

FightCalibrationView calibration_from_samples(const std::vector<bot::arena_odds::Sample>& samples) {
  FightCalibrationView view;
  const std::size_t count = samples.size();
  view.samples = count;
  if (count == 0) return view;
  const double n = static_cast<double>(count);

  std::vector<double> x(count), y(count);
  double squared = 0, predicted = 0, wins = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double p = samples[i].predicted;
    y[i] = samples[i].won ? 1.0 : 0.0;
    squared += (p - y[i]) * (p - y[i]);
    predicted += p;
    wins += y[i];
    // The fit works on clamped chances, so a stored 0 or 1 gives no infinite logit.
    const double q = std::clamp(p, kChanceFloor, kChanceCeiling);
    x[i] = std::log(q / (1.0 - q));
  }
  view.brier_before = squared / n;
  // Positive when the predictions were too hopeful: a mean chance of 0.8 with half the fights won
  // gives 0.3.
  view.bias = predicted / n - wins / n;
  // Until a fit is made the correction is the identity, so both scores agree.
  view.brier_after = view.brier_before;
  if (count < kMinCalibrationSamples) return view;

  double a = 1, b = 0;
  for (int step = 0; step < kSteps; ++step) {
    double grad_a = 0, grad_b = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const double r = sigmoid(b + a * x[i]) - y[i];
      grad_a += x[i] * r;
      grad_b += r;
    }
    // Both sums come from the same a and b, so neither may move before the whole pass is done.
    a -= kLearningRate * grad_a / n;
    b -= kLearningRate * grad_b / n;
  }
  // Samples that a threshold separates perfectly pull the fit towards infinite values, so both are
  // bounded; the error below is measured with the bounded ones.
  a = std::clamp(a, 0.25, 4.0);
  b = std::clamp(b, -3.0, 3.0);
  double after = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double d = sigmoid(b + a * x[i]) - y[i];
    after += d * d;
  }
  view.a = a;
  view.b = b;
  view.brier_after = after / n;
  return view;
}

tl::expected<FightCalibrationView, std::string> fight_calibration_view(std::string_view character_key) {
  return bot::arena_odds::calibration_for_view(character_key).map(calibration_from_samples);
}

nlohmann::json FightCalibrationView::serialize_to_value(const FightCalibrationView& v) {
  return {{"a", number_or_null(v.a)},
          {"b", number_or_null(v.b)},
          {"samples", v.samples},
          {"brier_before", number_or_null(v.brier_before)},
          {"brier_after", number_or_null(v.brier_after)},
          {"bias", number_or_null(v.bias)}};
}

}  // namespace korva_sf_lib::views
