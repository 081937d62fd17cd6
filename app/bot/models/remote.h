// The decision models the maker's web service publishes (item weights, arena and dungeon fits, a wide arena
// model, measured setting effects): the bundle's records, its reader and checks, and the process-wide store
// that the bot loops refresh at the head of their cycles. A bundle that fails a check is refused and the
// bots keep their built-in rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_lib::bot::models::remote {

struct Fit {
  double a = 0, b = 0;
  std::uint64_t samples = 0;
  double brier_before = 0, brier_after = 0, bias = 0;
};

struct WideModel {
  double on_simulator = 0;
  std::vector<std::string> columns;
  std::vector<double> weights, mean, sd;
  std::uint64_t samples = 0;
  double cv_brier_narrow = 0, cv_brier_wide = 0;
};

struct Weights {
  double main = 0, constitution = 0, luck = 0, other = 0;
  bool operator==(const Weights&) const = default;
};

struct SettingFinding {
  std::string setting, from, to;
  double effect_pct = 0, stderr_pct = 0, t = 0;
  std::uint32_t periods = 0;
};

struct Bundle {
  std::uint32_t shape = 0;
  std::uint64_t version = 0;
  std::optional<Fit> arena, dungeon;
  std::optional<WideModel> wide;
  std::optional<Weights> item;
  std::vector<SettingFinding> settings;
};

// An object (missing members empty, unknown ones ignored) or an array of the seven values; the error is
// the JSON reader's text.
tl::expected<Bundle, std::string> parse_bundle(std::string_view text);
// The first failed check's text; none when the bundle may be used.
std::optional<std::string> refusal(const Bundle& bundle);
std::string summary(const Bundle& bundle);
bool column_accepted(std::string_view column);
// "404 Not Found".
std::string status_text(long code);

// Where the bundle comes from; tests aim it at a loopback server.
struct ModelsEnv {
  std::string url;  // https:// + the maker's host + /api/models; empty: the models are off
  bool allow_loopback_http = false;
  std::chrono::milliseconds timeout{20'000};  // the whole request

  static ModelsEnv from_build();
};
// The environment refresh() uses; the node replaces it for black-box tests.
void set_env(ModelsEnv env);

// One POST; the bundle, or the failure text of the log line.
tl::expected<Bundle, std::string> download(const ModelsEnv& env);

// Downloads when due (never fetched; 900 s after a failure; 6 h after the bundle was stored), checks and
// stores the bundle. Every failure is one log line and the failed state. Without an address nothing is
// sent and the state stays as it is.
void refresh(const korva_sf_core::clock::Clock& clock);
void refresh(const korva_sf_core::clock::Clock& clock, const ModelsEnv& env);
// Discards a held bundle: the built-in rules are in force until the next acceptance.
void mark_failed(const korva_sf_core::clock::Clock& clock);
// The held bundle's item weights, if it has any.
std::optional<Weights> item_weights();

enum class State : std::uint8_t { NeverFetched, Failed, Held };
State state();
void reset_for_tests();

}  // namespace korva_sf_lib::bot::models::remote
