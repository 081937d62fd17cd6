/*
 * Turns a character's game state and the bot's settings into the data of the server-start page,
 * and that data into JSON. Progress is derived from the state first, then the phase from progress
 * and settings; labels, row states, blocker text and held-back modules all follow from that one
 * phase, so they agree with each other. Building stops at one point only, when the album push's
 * memory cannot be loaded, and then no partial view is returned. Writing the JSON works on the
 * finished view alone.
 */
#include "app/views/server_start.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "app/bot/engine/bot_loop.h"
#include "app/bot/engine/modules.h"
#include "app/bot/upkeep/server_start.h"
#include "app/config/bot_config.h"
#include "app/views/common.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::views {

namespace ss = bot::server_start;

namespace {

// Indexed by the numeric value of the phase. The percents and details arrays in server_start_view
// use the same order, so reordering one of them alone puts the wrong text on a row.
constexpr std::array<std::string_view, 5> kLabels = {"Preparation", "Arena", "Scrapbook", "Dungeons",
                                                     "Expansion"};

// Maps only A to Z, independent of the locale; the lambda takes unsigned char so that bytes above
// 127 are not negative.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

// `done` of `wanted` in whole percent, at most 100; a target below 2 divides by 1.
std::uint64_t percent_of(std::uint64_t done, std::uint32_t wanted) {
  const std::uint64_t divisor = wanted < 2 ? 1 : wanted;
  // Both divisions round down: 3 of 7 gives 30000 / 7 = 4285, then 42. With a target of 0, nothing
  // done is 0 percent and anything done is 100.
  return std::min<std::uint64_t>(done * 10000 / divisor / 100, 100);
}

}  // namespace

std::string_view phase_label(ss::ServerStartPhase phase) {
  const auto at = static_cast<std::size_t>(phase);
  // A value past the last label gives an empty view instead of a read beyond the array.
  return at < kLabels.size() ? kLabels[at] : std::string_view();
}

tl::expected<ServerStartView, std::string> server_start_view(const korva_sf_core::gamestate::GameState& state,
                                                             const config::BotConfig& settings,
                                                             std::string_view character_key,
                                                             const korva_sf_core::clock::Clock& clock) {
  const ss::ServerStartProgress p = ss::progress(state);
  const ss::ServerStartPhase phase = ss::current_phase(p, settings);
  const auto current = static_cast<std::uint8_t>(phase);
  ServerStartView v;
  v.enabled = settings.server_start_enabled;
  v.phase_label = std::string(phase_label(phase));
  // Made from the label just as the row keys are, so the page can match the current phase to its
  // row by key.
  v.phase = lower(v.phase_label);
  v.blocking = ss::phase_blocker_text(p, settings, current);

  // Only the phases measured by a count have a percent; the others stay empty and become null in
  // the JSON.
  const std::array<std::optional<std::uint64_t>, 5> percents = {
      percent_of(p.guild_members, settings.ss_guild_min_members), std::nullopt,
      percent_of(p.scrapbook_items, settings.ss_scrapbook_target_items), std::nullopt, std::nullopt};
  const std::array<std::string, 5> details = {
      fmt::format("{} members, Instructor {}/{}, Treasure {}/{}", p.guild_members, p.instructor,
                  settings.ss_instructor_target, p.treasure, settings.ss_treasure_target),
      p.has_scrapbook ? "The album is bought" : "Fighting until the album can be bought",
      fmt::format("{} of {} collected", p.scrapbook_items, settings.ss_scrapbook_target_items),
      fmt::format("{} still open", p.unlocked), "Everything the character has grown into"};
  for (std::uint8_t i = 0; i < kLabels.size(); ++i) {
    // A row's state comes from its position alone, not from its percent. With phase 2 current,
    // rows 0 and 1 are done, and rows 3 and 4 are ahead.
    const char* row_state = i < current ? "done" : i == current ? "current" : "ahead";
    v.phases.push_back({lower(kLabels[i]), std::string(kLabels[i]), row_state, percents[i], details[i]});
  }

  v.in_guild = p.in_guild;
  v.guild_members = p.guild_members;
  v.guild_min_members = settings.ss_guild_min_members;
  v.instructor = p.instructor;
  v.instructor_target = settings.ss_instructor_target;
  v.treasure = p.treasure;
  v.treasure_target = settings.ss_treasure_target;
  v.has_scrapbook = p.has_scrapbook;
  v.scrapbook_items = p.scrapbook_items;
  v.scrapbook_target = settings.ss_scrapbook_target_items;
  v.scrapbook_total = settings.ss_scrapbook_total;
  // Hundredths of a percent, unlike the rows' whole percents, and not capped: 333 of 2440 gives
  // 1364, meaning 13.64 percent. The product is formed in 64 bits, and a total of 0 gives 0
  // instead of a division by zero.
  v.scrapbook_percent_x100 = settings.ss_scrapbook_total == 0
                                 ? 0
                                 : std::uint64_t{p.scrapbook_items} * 10000 / settings.ss_scrapbook_total;
  v.dungeons_open = p.unlocked;
  v.mushroom_fights_today = ss::album_push_spent_today(character_key, clock);
  v.mushroom_fights_max = settings.ss_mushrooms_per_day;
  v.mushroom_fights_on = settings.ss_use_mushrooms;
  v.push_target_pct = settings.ss_album_target_pct;
  const auto push = ss::AlbumPush::load_for_view(character_key);
  // Returning here drops the view built so far; the caller gets just the error text.
  if (!push) return tl::unexpected(push.error());
  v.push_spent = push->spent;
  v.push_budget = settings.ss_album_push_mushrooms;

  // Uses the computed phase even when the opening is switched off, so the list then tells what
  // would be held back.
  for (std::uint8_t id : bot::engine::default_module_order())
    if (!bot::engine::phase_allows(phase, id, settings.ss_album_allows_quests))
      v.held_back.emplace_back(bot::engine::settings_prefix(id));
  return v;
}

nlohmann::json ServerStartView::serialize_to_value() const {
  nlohmann::json rows = nlohmann::json::array();
  for (const ServerStartPhaseRow& r : phases) {
    // Starts as null so that a missing percent differs from a real 0 on the page.
    nlohmann::json percent = nullptr;
    if (r.percent) percent = *r.percent;
    rows.push_back(nlohmann::json{{"key", r.key},
                                  {"label", r.label},
                                  {"state", r.state},
                                  {"percent", std::move(percent)},
                                  {"detail", text_or_null(r.detail)}});
  }
  return {{"enabled", enabled},
          {"phase", phase},
          {"phase_label", phase_label},
          {"blocking", text_or_null(blocking)},
          {"phases", std::move(rows)},
          {"in_guild", in_guild},
          {"guild_members", guild_members},
          {"guild_min_members", guild_min_members},
          {"instructor", instructor},
          {"instructor_target", instructor_target},
          {"treasure", treasure},
          {"treasure_target", treasure_target},
          {"has_scrapbook", has_scrapbook},
          {"scrapbook_items", scrapbook_items},
          {"scrapbook_target", scrapbook_target},
          {"scrapbook_percent_x100", scrapbook_percent_x100},
          {"scrapbook_total", scrapbook_total},
          {"dungeons_open", dungeons_open},
          {"mushroom_fights_today", mushroom_fights_today},
          {"mushroom_fights_max", mushroom_fights_max},
          {"mushroom_fights_on", mushroom_fights_on},
          {"push_target_pct", push_target_pct},
          {"push_spent", push_spent},
          {"push_budget", push_budget},
          {"held_back", held_back}};
}

}  // namespace korva_sf_lib::views
