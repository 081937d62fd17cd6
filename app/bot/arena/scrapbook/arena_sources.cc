/*
 * Turns game state into opponents the bot could fight, drawing on three places: recent attackers
 * in the combat log, the ids the arena offers, and the Hall of Fame page around the character's
 * rank. Arena and attacker entries go through looked_up, which may send a command, and then
 * through candidate_of, which measures album gain against the shared scrapbook cache. Arena offers
 * are also written into that cache once all of them are scored. The Hall of Fame scan fills
 * candidates from page rows alone. Any command can leave the session without a game state, so it
 * is checked again after each one.
 */
#include "app/bot/arena/scrapbook/arena_sources.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <tuple>

#include "app/bot/arena/scrapbook/album.h"
#include "app/bot/arena/scrapbook/progress.h"
#include "app/bot/services/gates.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::scrapbook {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using korva_sf_core::CoreError;
using korva_sf_core::Result;

constexpr korva_sf_core::log::Target kCombatLog("korva_sf_lib::bot::combat");
constexpr korva_sf_core::log::Target kArenaSourcesLog("korva_sf_lib::bot::scrapbook");

constexpr std::size_t kMaxCounterattacks = 3;
// Used to turn a rank into a zero-based page number: ranks 1 to 51 give page 0, 52 to 102 give
// page 1.
constexpr std::uint32_t kArenaPageSize = 51;
constexpr std::uint32_t kRankReach = 30;
constexpr std::uint32_t kLevelReach = 60;

// Folds ASCII letters only and leaves other bytes as they are, so the result does not depend on
// the locale and accented letters still compare exactly.
char lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower_char(x) == lower_char(y); });
}

// One attacker after all their log entries are merged: `at` is the newest fight, `beat_us` is true
// once one of the counted fights was lost by us.
struct Attacker {
  std::string name;
  korva_sf_core::clock::LocalTime at;
  bool beat_us = false;
};

// None when the window reaches before the earliest representable time: then every entry counts.
std::optional<korva_sf_core::clock::LocalTime> cutoff_of(std::uint32_t hours,
                                                         korva_sf_core::clock::LocalTime now) {
  using std::chrono::seconds;
  // Widened to 64 bits before multiplying: 4294967295 hours are 15461882262000 seconds, far beyond
  // 32 bits.
  const std::int64_t back = std::int64_t{hours} * 3600;
  const std::int64_t now_s = std::chrono::duration_cast<seconds>(now.time_since_epoch()).count();
  const std::int64_t min_s =
      std::chrono::duration_cast<seconds>(korva_sf_core::clock::LocalTime::min().time_since_epoch()).count();
  // Seconds that can be subtracted from now without passing the earliest time, less one as a
  // margin for the truncated fractions. Testing this first keeps the subtraction below from
  // overflowing.
  const std::int64_t room = now_s - min_s - 1;
  if (back >= room) return std::nullopt;
  return now - seconds(back);
}

// Places gained by beating them: 130 against 120 gives 10. A player ranked behind us gives 0,
// where a plain unsigned subtraction would wrap to a huge number.
std::uint32_t rank_gain(std::uint32_t ours, std::uint32_t theirs) {
  return ours > theirs ? ours - theirs : 0;
}

// The player from the lookup, asking the game once when it is not there; none to skip.
const gs::OtherPlayer* looked_up(korva_sf_core::Session& session, const std::string& ident,
                                 const std::function<const gs::OtherPlayer*(const gs::Lookup&)>& find) {
  // The caller must have checked that the game state is present. The returned pointer refers to
  // the session's lookup, so use it before another command is sent.
  if (const gs::OtherPlayer* p = find(session.gamestate->lookup)) return p;
  // A failed command only loses this one player; it does not end the whole run with an error.
  if (!korva_sf_core::session::send_command(session, cmd::ViewPlayer{.ident = ident})) return nullptr;
  return session.gamestate ? find(session.gamestate->lookup) : nullptr;
}

// Builds a candidate from a player's full record. With no known album, `missing` and
// `album_weight` stay 0, so the player is judged without any item value.
TargetCandidate candidate_of(const gs::OtherPlayer& p, const SourceRequest& request, bool favourite,
                             CandidateSource source, const korva_sf_core::clock::Clock& clock) {
  TargetCandidate t;
  if (request.album_known) {
    const auto idents = equipment_ident_of(p.equipment);
    // The gain is computed inside the cache access, and the pair it returns is the count of
    // missing items first, their weight second.
    std::tie(t.missing, t.album_weight) = scrapbook_cache::access(
        request.character_key,
        [&](scrapbook_cache::ScrapbookCache& c) {
          return scrapbook_cache::album_gain(c, request.owned, idents);
        },
        clock);
  }
  t.name = p.name;
  t.arena_term = 1.0;
  t.rank_gain = rank_gain(request.rank, p.rank);
  t.class_known = true;
  t.class_ = static_cast<std::uint8_t>(p.class_);
  t.level = p.level;
  t.favourite = favourite;
  t.source = source;
  return t;
}

}  // namespace

Result<std::vector<TargetCandidate>> arena_sources(korva_sf_core::Session& session,
                                                   const SourceRequest& request,
                                                   const korva_sf_core::clock::Clock& clock) {
  const config::BotConfig& settings = *request.settings;
  // Answered before the game state is looked at, so a switched-off arena yields an empty list and
  // not an error.
  if (settings.arena_mode == config::ArenaMode::None) return std::vector<TargetCandidate>{};
  const bool favourites_mode = settings.arena_mode == config::ArenaMode::Favorized ||
                               settings.arena_mode == config::ArenaMode::FavorizedRows;
  if (favourites_mode && settings.arena_disable_when_favorites_empty && settings.arena_favorite_chars.empty())
    return std::vector<TargetCandidate>{};
  if (!session.gamestate) return tl::unexpected(CoreError::empty_response());
  // A copy, because the lookups below send commands that may change or drop the game state while
  // the ids are still being walked.
  const auto offered = session.gamestate->arena.enemy_ids;
  std::vector<TargetCandidate> out;

  // A window of 0 hours switches counterattacks off even when the setting itself is on.
  if (settings.arena_counterattack && settings.arena_counterattack_hours != 0) {
    const auto cutoff = cutoff_of(settings.arena_counterattack_hours, clock.local());
    std::vector<Attacker> attackers;
    for (const gs::CombatLogEntry& e : session.gamestate->mail.combat_log) {
      if (e.battle_type != gs::BattleType::LostFight && e.battle_type != gs::BattleType::WonFight) continue;
      // An entry exactly at the cutoff still counts; with a window of 2 hours, one from 2 hours
      // and 1 second ago does not.
      if (cutoff && e.time < *cutoff) continue;
      if (settings.arena_counterattack_losses_only && e.won) continue;
      // Trimmed before comparing, so that " Ann " and "Ann" become one attacker.
      const std::string name(korva_sf_core::misc::trim_ws(e.player_name));
      if (name.empty()) continue;
      const bool beat = !e.won;
      auto it = std::find_if(attackers.begin(), attackers.end(),
                             [&](const Attacker& a) { return same_name(a.name, name); });
      if (it != attackers.end()) {
        // Log order is not relied on: the later time wins, and one lost fight is enough to keep
        // `beat_us` set. A loss 50 minutes ago and a win 10 minutes ago give the newer time with
        // `beat_us` true.
        if (e.time > it->at) it->at = e.time;
        it->beat_us = it->beat_us || beat;
      } else {
        attackers.push_back(Attacker{name, e.time, beat});
      }
    }
    // Newest first, and it must come before the cut below, which would otherwise keep whoever the
    // log names first.
    std::stable_sort(attackers.begin(), attackers.end(),
                     [](const Attacker& a, const Attacker& b) { return a.at > b.at; });
    if (attackers.size() > kMaxCounterattacks) attackers.resize(kMaxCounterattacks);
    for (const Attacker& a : attackers) {
      if (!session.gamestate) return tl::unexpected(CoreError::empty_response());
      const gs::OtherPlayer* p =
          looked_up(session, a.name, [&](const gs::Lookup& l) { return l.player_by_name(a.name); });
      // The list was cut already, so an attacker who cannot be found leaves a gap and no older
      // attacker moves up.
      if (p == nullptr) continue;
      kCombatLog.info("Arena: {} attacked us and {}. Putting them up as a target.", p->name,
                      a.beat_us ? "won" : "lost");
      // Marked as favourite whatever the arena mode is, which later spares the candidate from
      // rejection for an expected honour loss.
      out.push_back(candidate_of(*p, request, true, CandidateSource::Counterattack, clock));
    }
  }

  // Owned copies of what the pool needs. The player pointer is not kept because a later lookup in
  // the loop may change the table it points into.
  struct Kept {
    std::string name;
    std::uint16_t level;
    std::vector<gs::EquipmentIdent> idents;
    std::uint32_t player_id;
    std::uint32_t total;
    std::optional<std::string> guild;
  };
  std::vector<Kept> kept;
  for (const std::uint32_t id : offered) {
    // An id of 0 is an empty slot and must not be asked for.
    if (id == 0) continue;
    if (!session.gamestate) return tl::unexpected(CoreError::empty_response());
    const gs::OtherPlayer* p =
        looked_up(session, std::to_string(id), [&](const gs::Lookup& l) { return l.player_by_id(id); });
    if (p == nullptr) continue;
    // The favourites list matters only in the two favourites modes; in other modes the names in it
    // are ignored.
    const bool favourite =
        favourites_mode &&
        std::any_of(settings.arena_favorite_chars.begin(), settings.arena_favorite_chars.end(),
                    [&](const std::string& f) { return same_name(f, p->name); });
    out.push_back(candidate_of(*p, request, favourite, CandidateSource::Arena, clock));
    kept.push_back(Kept{p->name, p->level, equipment_ident_of(p->equipment), p->player_id,
                        attribute_total_of(*p), p->guild});
  }
  if (!kept.empty()) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock.utc().time_since_epoch()).count();
    // Done after the loop, so each offer is measured against the pool as it was before this
    // round's offers joined it. One access writes them all with the same timestamp.
    scrapbook_cache::access(
        request.character_key,
        [&](scrapbook_cache::ScrapbookCache& c) {
          for (const Kept& k : kept)
            scrapbook_cache::upsert_player(c, k.name, k.level, k.idents, k.player_id, k.total, k.guild, now);
        },
        clock);
  }
  return out;
}

Result<std::vector<TargetCandidate>> rankup_scan(korva_sf_core::Session& session,
                                                 const SourceRequest& request,
                                                 const korva_sf_core::clock::Clock& clock,
                                                 HallOfFameRows* read) {
  // Returning here leaves `read` untouched, so the caller's handle stays as it was.
  if (!request.auto_arena || !request.settings->scrapbook_hof_rankup) return std::vector<TargetCandidate>{};
  if (!session.gamestate) return tl::unexpected(CoreError::empty_response());
  const std::uint32_t r = request.rank;
  const std::uint32_t l = request.level;
  HallOfFameRows page_rows = request.hall_of_fame;
  if (!page_rows) {
    // Rank 130 gives 129 / 51 = page 2. Rank 0 is handled apart because subtracting 1 from an
    // unsigned 0 would wrap.
    const std::uint64_t page = r == 0 ? 0 : (r - 1) / kArenaPageSize;
    kArenaSourcesLog.debug("Scrapbook: scanning HoF page {} for rank-up targets (rank {}, level {})", page, r,
                           l);
    // Unlike a single player lookup, a failure here is passed on, since there is no other way to
    // get the rows.
    auto sent = korva_sf_core::session::send_command(session, cmd::HallOfFamePage{.page = page});
    if (!sent) return tl::unexpected(sent.error());
    if (!session.gamestate) return tl::unexpected(CoreError::empty_response());
    // Copied out of the game state, so the rows outlive the next answer and can be shared with a
    // later choice.
    page_rows =
        std::make_shared<const std::vector<gs::HallOfFamePlayer>>(session.gamestate->hall_of_fames.players);
    // The cooldown limits only this log line to one in 15 minutes; the page is still requested on
    // each call that brings no rows.
    if (cooldown_elapsed(module::memory_of(request.character_key), Cooldown::HofRankupScan, 15, clock))
      kArenaSourcesLog.info(
          "Scrapbook: Hall of Fame page {} scanned for rank-up (our rank {},              level {}): {} players returned",
          page, r, l, page_rows->size());
    std::vector<std::string> names;
    for (const auto& row : *page_rows)
      names.push_back(row.name);
    // Only names from a freshly read page are recorded; rows handed in by the caller skip this
    // whole block.
    if (!names.empty()) record_hof_names(request.character_key, *request.settings, names, clock);
  }
  // Set before the empty check, so an empty page is handed back too and need not be requested a
  // second time.
  if (read != nullptr) *read = page_rows;
  const std::vector<gs::HallOfFamePlayer>& rows = *page_rows;
  if (rows.empty()) {
    kArenaSourcesLog.debug("Scrapbook: no Hall of Fame players returned for rank-up");
    return std::vector<TargetCandidate>{};
  }

  // Our own row is on the page we read, so the lower-cased name goes to is_gone as an extra
  // exclusion to keep us from picking ourselves.
  std::string own = session.gamestate->character.name;
  std::transform(own.begin(), own.end(), own.begin(), lower_char);
  const std::set<std::string> extra{own};
  std::vector<const gs::HallOfFamePlayer*> above, below;
  for (const auto& row : rows) {
    // At level 100 a row of level 160 stays and one of 161 is dropped. The sum is 64 bits wide so
    // that it cannot wrap.
    if (is_gone(request.character_key, extra, row.name) || row.level > std::uint64_t{l} + kLevelReach)
      continue;
    // For rank 130 this takes ranks 100 to 129. The first test also protects the unsigned
    // subtraction in the second and in the sort.
    if (row.rank < r && r - row.rank <= kRankReach) above.push_back(&row);
    if (row.rank >= r) below.push_back(&row);
  }
  // Nearest rank first in both groups, so rank 125 comes before 100, and 131 before 133.
  std::stable_sort(above.begin(), above.end(), [&](auto* a, auto* b) { return r - a->rank < r - b->rank; });
  std::stable_sort(below.begin(), below.end(), [&](auto* a, auto* b) { return a->rank - r < b->rank - r; });
  // Players above come first because only they bring a rank gain; those below follow with a gain
  // of 0. The pointers stay valid while `page_rows` holds the rows.
  std::vector<const gs::HallOfFamePlayer*> picks = above;
  picks.insert(picks.end(), below.begin(), below.end());
  if (picks.empty()) {
    kArenaSourcesLog.debug("Scrapbook: nobody within {} places above rank {} to climb past", kRankReach, r);
    return std::vector<TargetCandidate>{};
  }
  kArenaSourcesLog.debug("Scrapbook: {} rank-up candidate(s) above rank {}", picks.size(), r);
  std::vector<TargetCandidate> out;
  for (const gs::HallOfFamePlayer* pick : picks) {
    TargetCandidate t;
    t.name = pick->name;
    t.arena_term = 1.0;
    t.source = CandidateSource::HallOfFame;
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const gs::HallOfFamePlayer& p) { return p.name == pick->name; });
    if (it != rows.end()) {
      t.rank_gain = rank_gain(r, it->rank);
      // Capped before narrowing, since a level above 65535 would wrap in the 16-bit field.
      t.level = static_cast<std::uint16_t>(std::min<std::uint32_t>(it->level, 65535));
      t.class_known = true;
      t.class_ = static_cast<std::uint8_t>(it->class_);
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace korva_sf_lib::bot::scrapbook
