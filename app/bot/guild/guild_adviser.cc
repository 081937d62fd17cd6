/*
 * Rates each guild offered as a target and turns the best one into advice to attack, raid or wait.
 * Cached player rows are first summed into an average strength for each guild; a target's average
 * against the own guild's gives a win chance, which is combined with its rank advantage into a
 * score under the exponents of the chosen priority. Sorting must come before the advice, which
 * reads only the front candidate. Nothing is kept here between calls: rate_board gets settings,
 * strengths and time passed in, and adviser_rate supplies the latter two from the cache and the
 * clock.
 */
#include "app/bot/guild/guild_adviser.h"

#include <algorithm>
#include <cmath>

#include "app/bot/arena/scrapbook_cache.h"
#include "app/bot/services/text_lines.h"
#include "app/config/bot_config.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate/guild.h"

namespace korva_sf_lib::bot::guild {
namespace {

namespace gs = korva_sf_core::gamestate;

// Win chances are held at 0.98 at most, so a threshold of 100 could never be met; capped at 95, a
// near-certain win still passes.
constexpr std::uint32_t kPctCap = 95;

std::string ascii_lower_trimmed(std::string_view text) {
  std::string out(trim_spaces(text));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::uint64_t average_of(const std::map<std::string, GuildStrength>& strengths, const std::string& name) {
  const auto it = strengths.find(name);
  return it == strengths.end() ? 0 : it->second.average;
}

}  // namespace

AdviserSettings adviser_settings(const config::BotConfig& settings) {
  AdviserSettings out;
  const std::string p = ascii_lower_trimmed(settings.guild_adviser_priority);
  if (p == "honor" || p == "honour") {
    // Replaces the whole struct, percentages included, so those are filled in after this.
    // Unrecognised text keeps the Safety defaults.
    out = {AdviserPriority::Honour, 0.8, 2.0, 0, 0};
  } else if (p == "balanced") {
    out = {AdviserPriority::Balanced, 1.5, 1.0, 0, 0};
  }
  out.min_win_pct = std::min(settings.guild_adviser_min_win_pct, kPctCap);
  out.raid_below_pct = std::min(settings.guild_adviser_raid_below_pct, kPctCap);
  return out;
}

std::map<std::string, GuildStrength> guild_strength(
    const std::map<std::string, scrapbook_cache::PoolRow>& rows) {
  std::map<std::string, GuildStrength> out;
  std::map<std::string, std::uint64_t> sums;
  for (const auto& [name, row] : rows) {
    if (!row.guild || row.guild->empty()) continue;
    GuildStrength& g = out[*row.guild];
    ++g.rows;
    // An unmeasured row counts towards rows only; as a zero in the mean it would drag the average
    // down.
    if (row.attribute_total == 0) continue;
    ++g.measured;
    sums[*row.guild] += row.attribute_total;
  }
  for (auto& [name, g] : out)
    if (g.measured != 0) g.average = sums[name] / g.measured;
  return out;
}

void sort_candidates(std::vector<RatedCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const RatedCandidate& a, const RatedCandidate& b) {
                     if (a.below_min != b.below_min) return !a.below_min;
                     if (a.score != b.score) return a.score > b.score;
                     return a.name < b.name;
                   });
}

AdviserRating rate_board(const gs::GameState& state, const std::map<std::string, GuildStrength>& strengths,
                         const AdviserSettings& settings, korva_sf_core::clock::LocalTime now) {
  AdviserRating out;
  if (!state.guild) {
    out.advice = {"wait", std::nullopt};
    return out;
  }
  const gs::Guild& g = *state.guild;
  const std::uint64_t own_strength = average_of(strengths, g.name);
  std::uint64_t level_sum = 0;
  for (const auto& m : g.members)
    level_sum += m.level;
  const std::uint64_t own_level = g.members.empty() ? 0 : level_sum / g.members.size();
  const std::size_t own_members = g.members.size();

  std::uint32_t max_above = 0;
  // A smaller rank number stands higher. Ranks are unsigned, so the comparison must precede the
  // subtraction or it would wrap.
  for (const auto& c : g.fightable_guilds)
    if (g.rank > c.rank) max_above = std::max(max_above, g.rank - c.rank);

  for (const gs::FightableGuild& c : g.fightable_guilds) {
    RatedCandidate r;
    r.name = c.name;
    const std::uint64_t theirs = average_of(strengths, c.name);
    // An average of 0 means unknown, so without figures for both sides the squared level ratio
    // stands in: level 200 against 100 gives 4.
    const bool level_mode = own_strength == 0 || theirs == 0;
    double ratio = 1.0;
    if (level_mode) {
      if (c.members_average_level != 0 && own_level != 0) {
        const double q = static_cast<double>(c.members_average_level) / static_cast<double>(own_level);
        ratio = q * q;
      }
    } else {
      ratio = static_cast<double>(theirs) / static_cast<double>(own_strength);
    }
    double size = 1.0;
    if (own_members != 0 && c.number_of_members != 0)
      size = std::sqrt(
          std::clamp(static_cast<double>(c.number_of_members) / static_cast<double>(own_members), 0.5, 2.0));
    const double x = std::max(std::max(ratio, 0.01) * size, 0.01);
    // Equal sides give x = 1 and a chance of 0.5; a target twice as strong at equal size gives 1 /
    // (8 + 1), about 0.11.
    r.p = std::clamp(1.0 / (x * x * x + 1.0), 0.02, 0.98);
    if (level_mode) {
      r.coverage = 0.15;
    } else if (c.number_of_members != 0) {
      const auto it = strengths.find(c.name);
      const double measured = it == strengths.end() ? 0.0 : it->second.measured;
      r.coverage = std::min(measured / c.number_of_members, 1.0);
    }
    const std::uint32_t above = g.rank > c.rank ? g.rank - c.rank : 0;
    // The 0.1 floor keeps guilds at or below the own rank from scoring zero; the highest-placed
    // target above it gets 1.1.
    r.standing = max_above == 0 ? 0.1 : 0.1 + static_cast<double>(above) / max_above;
    r.score = (0.6 + 0.4 * r.coverage) * std::pow(r.p, settings.win_exponent) *
              std::pow(r.standing, settings.standing_exponent);
    r.below_min = r.p * 100 < settings.min_win_pct;
    out.candidates.push_back(std::move(r));
  }
  sort_candidates(out.candidates);

  if (g.next_attack_possible) {
    // Truncates to whole seconds, so with 999 ms left the cooldown already counts as over.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*g.next_attack_possible - now).count();
    out.cooldown = secs > 0;
  }
  // Candidates below the minimum sort last, so one at the front means that none reaches it.
  if (out.candidates.empty()) {
    out.advice = {"wait", std::nullopt};
  } else if (const RatedCandidate& best = out.candidates.front(); best.below_min) {
    out.advice = {out.cooldown ? "wait" : "raid", std::nullopt};
  } else if (out.cooldown) {
    // The target is named even while waiting, although no attack is possible yet.
    out.advice = {"wait", best.name};
  } else if (best.p * 100 >= settings.raid_below_pct) {
    out.advice = {"attack", best.name};
  } else {
    out.advice = {"raid", std::nullopt};
  }
  return out;
}

AdviserRating adviser_rate(const gs::GameState& state, std::string_view character_key,
                           const AdviserSettings& settings, const korva_sf_core::clock::Clock& clock) {
  const auto strengths = scrapbook_cache::access(
      character_key, [](scrapbook_cache::ScrapbookCache& c) { return guild_strength(c.rows); }, clock);
  return rate_board(state, strengths, settings, clock.local());
}

GuildAdvice clone_recommendation(const AdviserRating& rating) {
  return rating.advice;
}

}  // namespace korva_sf_lib::bot::guild
