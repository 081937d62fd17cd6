// What the arena and album fights of an account taught the bot: the odds book (wins and fights per
// opponent, honour per rank kind), the calibration samples (predicted chance, outcome and the fighters'
// features of every fight) and the correction of the simulator's chance fitted from them. The book and the
// samples live in a process-wide table behind its own mutex and in a JSON file of the data directory; the
// fit is kept in the character's memory (arena_odds_memory.h).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "app/records/store.h"
#include "core/gamestate/enums.h"

namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::arena_odds {

using korva_sf_core::gamestate::Class;

// ---- the odds book

struct Bilanz {
  std::uint32_t siege = 0;
  std::uint32_t kaempfe = 0;
  friend bool operator==(const Bilanz&, const Bilanz&) = default;
};

struct EhreLage {
  std::uint32_t siege = 0;
  std::int64_t ehre_siege = 0;
  std::uint32_t niederlagen = 0;
  std::int64_t ehre_niederlagen = 0;
  friend bool operator==(const EhreLage&, const EhreLage&) = default;
};

struct Buch {
  std::map<std::string, Bilanz> gegner;  // lower-cased opponent names
  std::array<EhreLage, 2> ehre{};        // 0: opponents ranked above the character, 1: the others
  friend bool operator==(const Buch&, const Buch&) = default;
};

inline constexpr std::size_t kMaxOpponents = 5000;

// The file name shared by the book and the samples: every character but an ASCII letter or digit becomes '_'.
using store::account_file_name;
std::optional<std::filesystem::path> book_path(std::string_view character_key);

std::string encode_book(const Buch& book);
// None when the text is not a book; names that lower-case alike are folded into one.
std::optional<Buch> decode_book(std::string_view text);

Buch load_book(std::string_view character_key);
// What the book's file and its journal hold, read as a new process reads them (empty when neither reads);
// the table is not touched.
Buch stored_book(std::string_view character_key);
void record_fight(std::string_view character_key, std::string_view opponent, bool ranked_above, bool won,
                  std::int64_t honour_change);
// The record against the opponent, looked up by the lower-cased name; (0, 0) when there is none.
Bilanz bilanz_of(const std::map<std::string, Bilanz>& gegner, std::string_view name);

// ---- calibration samples

#define KORVA_CALIBRATION_FEATURES(X) \
  X(level_diff, I32)                  \
  X(strength_ratio, F32)              \
  X(dexterity_ratio, F32)             \
  X(intelligence_ratio, F32)          \
  X(constitution_ratio, F32)          \
  X(luck_ratio, F32)                  \
  X(health_ratio, F32)                \
  X(armor_ratio, F32)                 \
  X(damage_ratio, F32)                \
  X(our_class, U8)                    \
  X(their_class, U8)                  \
  X(reaction_edge, I8)                \
  X(crit_ratio, F32)                  \
  X(gladiator_diff, I32)              \
  X(rune_edge, F32)                   \
  X(portal_diff, F32)                 \
  X(companion, I8)

namespace feature_kind {
using I32 = std::int32_t;
using F32 = float;
using U8 = std::uint8_t;
using I8 = std::int8_t;
}  // namespace feature_kind

// How the two fighters of a fight compare; "our" is the own fighter.
struct Features {
#define KORVA_FEATURE_FIELD(name, kind) feature_kind::kind name{};
  KORVA_CALIBRATION_FEATURES(KORVA_FEATURE_FIELD)
#undef KORVA_FEATURE_FIELD
  friend bool operator==(const Features&, const Features&) = default;
};

struct Sample {
  double predicted = 0.5;  // within [0.000001, 0.999999]
  bool won = false;
  std::optional<Features> features;
  std::uint8_t sim = 0;  // which simulator predicted it; this system writes 2, 0 = absent
  friend bool operator==(const Sample&, const Sample&) = default;
};

inline constexpr std::uint8_t kSimMarker = 2;
inline constexpr std::size_t kMaxSamples = 500;

std::optional<std::filesystem::path> calibration_path(std::string_view character_key);
std::string encode_samples(const std::vector<Sample>& samples);
std::optional<std::vector<Sample>> decode_samples(std::string_view text);

std::vector<Sample> load_calibration(std::string_view character_key);
// What the samples' file and its journal hold, as `stored_book` reads them.
std::vector<Sample> stored_calibration(std::string_view character_key);
// For a view: the samples, or "<file> cannot be read now: <reason>" while the file could not be read since
// the first look (what memory holds then is only what this run gathered).
tl::expected<std::vector<Sample>, std::string> calibration_for_view(std::string_view character_key);
// Fails when the file could not be written; the cache keeps the samples all the same.
store::Written store_calibration(std::string_view character_key, const std::vector<Sample>& samples);
// The controller's reset: the empty list, taken by the table only once the file holds it. Fails when the
// file could not be written (the samples stay, in the file and in memory).
store::Written reset_calibration(std::string_view character_key);
// A sample whose chance or features are not finite numbers is not recorded.
void record_calibration_sample(std::string_view character_key, bool won,
                               const std::optional<Features>& features, double predicted);

// ---- the correction and the odds

struct CalibrationModel {
  std::map<Class, double> class_bias;
  double shift = 0;
  std::uint64_t samples = 0;
  double brier_before = 0;
  double brier_after = 0;
  friend bool operator==(const CalibrationModel&, const CalibrationModel&) = default;
};

struct CalibrationPoint {
  double logit = 0;
  Class their_class = Class::Warrior;
  double outcome = 0;
};

struct Odds {
  double chance = 0;
  double weight = 0;
  double wins = 0;
  double fights = 0;
};

// The prior chance shifted by the model (when it was fitted from 20 points and helped), blended with the
// record as if the shifted chance were 8 fights.
Odds odds(const CalibrationModel& model, std::uint32_t wins, std::uint32_t fights, bool use_class_bias,
          Class their_class, double prior);
double brier_with_shift(std::size_t divisor, const std::vector<CalibrationPoint>& points,
                        const std::map<Class, double>& class_bias, double shift);

// The points of the samples the fit may use, and the fit itself (600 regularised descent steps).
std::vector<CalibrationPoint> calibration_points(const std::vector<Sample>& samples);
CalibrationModel fit_model(const std::vector<CalibrationPoint>& points);
// The correction for one target choice: empty when the setting is off, else the account's fit, made
// again once the sample count has left [c, c + 10).
CalibrationModel calibration_model(std::string_view character_key, const config::BotConfig& settings);

// Writes what the books and the samples hold that their files do not (a write that did not land is made
// again only at the account's next fight otherwise): the stop's, so that it leaves no record behind.
void write_pending();

// Forgets the books and samples of every account (tests only); the fits go with the characters' memories.
void clear_tables_for_tests();

}  // namespace korva_sf_lib::bot::arena_odds
