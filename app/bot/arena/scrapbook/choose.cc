/*
 * Decides whom to fight next. Candidates from the arena, the album pool and the Hall of Fame are
 * gathered, stripped of excluded names and merged by name. A cheap first value based on levels
 * orders them, and only the best few get a close look, which may ask the game for the player and
 * uses a simulated win chance. Each one looked at becomes a record with its value and, where it
 * applies, a reason for rejection; the best one not rejected is chosen. Both passes share the same
 * odds model, fight book and value formulas, so those are loaded once up front.
 */
#include "app/bot/arena/scrapbook/choose.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "app/bot/arena/combat/features.h"
#include "app/bot/arena/combat/planning.h"
#include "app/bot/arena/scrapbook/album.h"
#include "app/bot/arena/scrapbook/arena_sources.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::scrapbook {

namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using combat::CombatCandidate;
using config::ArenaTarget;
using korva_sf_core::CoreError;
using korva_sf_core::Result;

namespace {

constexpr korva_sf_core::log::Target kChooseLog("korva_sf_lib::bot::combat");

// Added to the value of a win for arena offers while XP fights remain.
constexpr double kXpBonus = 100;
// Value of each missing album item in win_value, large enough that one item usually outweighs the
// XP bonus and typical honour.
constexpr double kItemValue = 300;
// Gains beyond this many ranks add nothing more to the rank score.
constexpr double kRankCap = 30;
// Half a percentage point: smaller differences would mostly vanish in the rounded percentages of
// the note.
constexpr double kNoteMargin = 0.005;

char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool name_matches(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = fold(c);
  return out;
}

// A plain cast without a range check, so code that needs a valid class, such as the name lookup,
// has to test the number first.
gs::Class class_of(std::uint8_t n) {
  return static_cast<gs::Class>(n);
}

// A finished record together with the three keys it is sorted by, which the record itself does not
// carry.
struct Evaluated {
  CombatCandidate record;
  bool below_soft_floor = false;
  bool costs_honour = false;
  std::uint8_t band_rank = 0;
};

// Strictly better by the ordering bytes, then the expected value.
bool better(bool below_a, bool costs_a, std::uint8_t band_a, double e_a, bool below_b, bool costs_b,
            std::uint8_t band_b, double e_b) {
  // The keys are strict: a fight under the soft floor loses to one above it however high its
  // expected value is. The final sort in choose_target uses the same order, so change both
  // together.
  if (below_a != below_b) return !below_a;
  if (costs_a != costs_b) return !costs_a;
  if (band_a != band_b) return band_a < band_b;
  return e_a > e_b;
}

}  // namespace

std::string_view band_text(FightBand band) {
  switch (band) {
    case FightBand::Xp:
      return "xp";
    case FightBand::Album:
      return "scrapbook";
    case FightBand::Rank:
      return "hof";
  }
  return "hof";
}

// Averages honour over past fights, pulled towards a starting value that weighs as much as five
// fights. With an empty book, a target above us gives 835 / 5 = 167 for a win and 175 / 5 = 35 for
// a loss; any other gives 104 and 81.
HonourTerms honour_terms(const arena_odds::Buch& book, std::uint32_t rank_gain) {
  const bool above = rank_gain > 0;
  const arena_odds::EhreLage& h = book.ehre[above ? 0 : 1];
  const double w = above ? 835 : 520;
  const double l = above ? 175 : 405;
  HonourTerms t;
  // After 5 wins that brought 665 honour in total, a target above us gives (835 + 665) / 10 = 150.
  t.win_gain = std::max(0.0, (w + static_cast<double>(h.ehre_siege)) / (static_cast<double>(h.siege) + 5));
  // The recorded total is subtracted, so losses are expected as a negative sum: 5 losses totalling
  // -165 give (175 + 165) / 10 = 34. The floor at 0 keeps a loss from ever counting as a gain.
  t.loss_cost =
      std::max(0.0, (l - static_cast<double>(h.ehre_niederlagen)) / (static_cast<double>(h.niederlagen) + 5));
  return t;
}

// For an arena offer with 2 missing items, album weight 0.5, a win gain of 167 and XP fights left:
// 167 + 100 + 0.5 + 600 = 867.5.
double win_value(const HonourTerms& terms, const TargetCandidate& c, bool xp_fights_remain) {
  const double xp = (c.source == CandidateSource::Arena && xp_fights_remain) ? kXpBonus : 0;
  return terms.win_gain + xp + c.album_weight + kItemValue * static_cast<double>(c.missing);
}

// With p 0.6, value 200 and loss cost 35 this is 120 - 14 = 106. It turns negative when the likely
// loss outweighs the win, as with p 0.1, value 100 and cost 81: 10 - 72.9 = -62.9.
double expected_value(double p, double value, double loss_cost) {
  return p * value - (1 - p) * loss_cost;
}

// Logistic curve on the level difference: equal levels give 0.5, an opponent 40 levels higher
// about 0.27. An unknown level on either side gives an even chance.
double level_prior(std::uint16_t theirs, std::uint16_t ours) {
  if (theirs == 0 || ours == 0) return 0.5;
  return 1.0 / (1.0 + std::exp(0.025 * (static_cast<double>(theirs) - static_cast<double>(ours))));
}

// Only arena offers can be XP fights, and only while XP fights remain and come first. Even then an
// offer with missing items counts as an album fight, unless the album has to wait for the XP wins.
FightBand fight_band(const TargetCandidate& c, const config::BotConfig& settings, bool xp_fights_remain) {
  const bool f0 = xp_fights_remain && settings.auto_arena_xp_first;
  const bool f1 = !settings.scrapbook_after_xp_wins;
  if (c.source == CandidateSource::Arena && f0)
    return (c.missing > 0 && f1) ? FightBand::Album : FightBand::Xp;
  return c.missing > 0 ? FightBand::Album : FightBand::Rank;
}

// Lower is better. Without `scrapbook_after_xp_wins` the order is album, XP, rank. With it the
// order is XP, album, rank, and the HighestRank target swaps the last two.
std::uint8_t band_rank(FightBand band, const config::BotConfig& settings) {
  const std::uint8_t f1 = settings.scrapbook_after_xp_wins ? 0 : 1;
  const std::uint8_t f2 =
      (settings.scrapbook_after_xp_wins && settings.arena_target == ArenaTarget::HighestRank) ? 1 : 0;
  switch (band) {
    case FightBand::Xp:
      return f1;
    case FightBand::Album:
      return f1 ? 0 : static_cast<std::uint8_t>(f2 + 1);
    case FightBand::Rank:
      return static_cast<std::uint8_t>(2 - f2);
  }
  return 2;
}

// 0 means the default of 8; other values are held to at most 32, since each close look may cost a
// command.
std::size_t close_look_count(std::uint32_t setting) {
  if (setting == 0) return 8;
  return std::clamp<std::uint32_t>(setting, 1, 32);
}

std::string simulator_note(double p, double sim, std::uint32_t fights, std::uint32_t wins) {
  // Empty when the two chances are nearly equal, such as 0.604 against 0.6, so callers can append
  // the note without a check.
  if (std::abs(p - sim) <= kNoteMargin) return {};
  return fmt::format(
      ": the simulator said {:.0f}%, and {} fight(s) against them ({} won) plus the class term made it {:.0f}%",
      sim * 100, fights, wins, p * 100);
}

// Joins entries whose names differ at most in ASCII case. The first one keeps its place and
// spelling, so the order in which the sources were appended matters.
void merge_duplicates(std::vector<TargetCandidate>& candidates) {
  std::vector<TargetCandidate> kept;
  kept.reserve(candidates.size());
  for (auto& c : candidates) {
    auto it = std::find_if(kept.begin(), kept.end(),
                           [&](const TargetCandidate& k) { return name_matches(k.name, c.name); });
    if (it == kept.end()) {
      kept.push_back(std::move(c));
      continue;
    }
    TargetCandidate& k = *it;
    // Count and weight are taken together from the entry with more missing items, because they
    // describe the same set of items.
    if (c.missing > k.missing) {
      k.missing = c.missing;
      k.album_weight = c.album_weight;
    }
    k.rank_gain = std::max(k.rank_gain, c.rank_gain);
    k.favourite = k.favourite || c.favourite;
    if (k.level == 0) k.level = c.level;
    if (!k.class_known) {
      k.class_known = c.class_known;
      k.class_ = c.class_;
    }
    // An arena offer wins over other sources, as the XP bonus and the XP band depend on it. An
    // attacker who is also offered thus becomes an arena candidate and stays a favourite.
    if (c.source == CandidateSource::Arena) k.source = CandidateSource::Arena;
  }
  candidates = std::move(kept);
}

// Fails when a source fails or the game state is lost on the way. With no acceptable candidate it
// succeeds with `chosen` empty, while the records still tell why each was turned down.
Result<TargetChoice> choose_target(korva_sf_core::Session& session, const ChoiceRequest& request,
                                   const korva_sf_core::clock::Clock& clock) {
  const config::BotConfig& settings = *request.settings;
  // Filled by position, so the values must follow the field order of SourceRequest.
  SourceRequest sources{request.character_key, request.settings,   request.rank,        request.level,
                        request.owned,         request.auto_arena, request.album_known, request.hall_of_fame};
  HallOfFameRows hall_of_fame;

  // 1-3: the sources.
  auto arena = arena_sources(session, sources, clock);
  if (!arena) return tl::unexpected(arena.error());
  std::vector<TargetCandidate> candidates = std::move(*arena);
  if (request.album_active) {
    AlbumRequest album{request.character_key, request.owned, request.level, request.attribute_total, true};
    auto pool = album_candidates(album, settings, clock);
    candidates.insert(candidates.end(), std::make_move_iterator(pool.begin()),
                      std::make_move_iterator(pool.end()));
  }
  // The same condition rankup_scan tests itself. The page rows it used come back through
  // `hall_of_fame`, and from there go to the caller for a later choice.
  if (request.auto_arena && settings.scrapbook_hof_rankup) {
    auto rankup = rankup_scan(session, sources, clock, &hall_of_fame);
    if (!rankup) return tl::unexpected(rankup.error());
    candidates.insert(candidates.end(), std::make_move_iterator(rankup->begin()),
                      std::make_move_iterator(rankup->end()));
  }

  // 4-5: exclusions.
  std::set<std::string> own;
  // Lower-cased like in the rank-up scan, and applied here to the candidates of all sources.
  if (session.gamestate) own.insert(lower(session.gamestate->character.name));
  std::erase_if(candidates,
                [&](const TargetCandidate& c) { return is_gone(request.character_key, own, c.name); });
  if (!settings.arena_never_attack.empty()) {
    const auto removed = std::erase_if(candidates, [&](const TargetCandidate& c) {
      return name_listed(settings.arena_never_attack, c.name);
    });
    if (removed > 0) kChooseLog.debug("Combat: {} target(s) skipped: on the never-attack list", removed);
  }
  TargetChoice choice;
  choice.hall_of_fame = std::move(hall_of_fame);
  // Counted after the exclusions but before merging, so a player found by two sources counts
  // twice.
  choice.considered = candidates.size();
  choice.pool_size = scrapbook_cache::pool_size(request.character_key, clock);

  // 7-9.
  merge_duplicates(candidates);
  const arena_odds::CalibrationModel model =
      settings.combat_calibration_enabled ? arena_odds::calibration_model(request.character_key, settings)
                                          : arena_odds::CalibrationModel{};
  const arena_odds::Buch book = arena_odds::load_book(request.character_key);

  // 10: first values.
  for (auto& c : candidates) {
    // Overrides what the sources set: they give attackers and Hall of Fame players 1.0 too, but
    // from here on only arena offers carry the term.
    c.arena_term = c.source == CandidateSource::Arena ? 1.0 : 0.0;
    const arena_odds::Bilanz b = arena_odds::bilanz_of(book.gegner, c.name);
    // Levels stand in for the simulated chance here, so that a long list can be ranked without
    // asking the game about each player.
    const double x = level_prior(c.level, request.level);
    const double p = arena_odds::odds(model, b.siege, b.kaempfe, c.class_known, class_of(c.class_), x).chance;
    const HonourTerms t = honour_terms(book, c.rank_gain);
    c.first_value = expected_value(p, win_value(t, c, request.xp_fights_remain), t.loss_cost);
    c.scored = true;
  }

  // 11-13: first ordering, keep the best k.
  const combat::GoalFlags flags = combat::goal_flags(settings, request.xp_fights_remain);
  // Short lists go through the Combat module's own ordering; longer ones use the order below:
  // favourites, tier, first value, then name, which makes ties repeatable.
  if (candidates.size() <= 20) {
    combat::sort_candidates(candidates, flags);
  } else {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const TargetCandidate& a, const TargetCandidate& b) {
                       if (a.favourite != b.favourite) return a.favourite;
                       const auto ta = combat::candidate_tier(a, flags);
                       const auto tb = combat::candidate_tier(b, flags);
                       if (ta != tb) return ta < tb;
                       if (a.first_value != b.first_value) return a.first_value > b.first_value;
                       return a.name < b.name;
                     });
  }
  const std::size_t k = close_look_count(settings.arena_compare_targets);
  // Whoever is cut here gets neither a close look nor a record, so the first ordering limits what
  // can be chosen.
  if (candidates.size() > k) candidates.resize(k);

  const double soft_floor = std::min<std::uint32_t>(settings.arena_min_win_free_pct, 100) / 100.0;

  // 15: the close look.
  std::vector<Evaluated> evaluated;
  for (const TargetCandidate& c : candidates) {
    if (!session.gamestate) return tl::unexpected(CoreError::empty_response());
    // A failed request is tolerated. If no features can be had afterwards, the simulated chance
    // stays at 0.5 and the class remains as the source gave it.
    if (session.gamestate->lookup.player_by_name(c.name) == nullptr) {
      (void)korva_sf_core::session::send_command(session, cmd::ViewPlayer{.ident = c.name});
      if (!session.gamestate) return tl::unexpected(CoreError::empty_response());
    }
    double sim = 0.5;
    bool class_known = c.class_known;
    std::uint8_t cls = c.class_;
    if (auto f = combat::calibration_features(&*session.gamestate, c.name)) {
      sim = f->first;
      cls = f->second.their_class;
      class_known = true;
    }
    const arena_odds::Bilanz b = arena_odds::bilanz_of(book.gegner, c.name);
    // Same odds as in the first pass, but fed with the simulated chance in place of the level
    // guess.
    const double p = arena_odds::odds(model, b.siege, b.kaempfe, class_known, class_of(cls), sim).chance;
    const HonourTerms t = honour_terms(book, c.rank_gain);
    const double wv = win_value(t, c, request.xp_fights_remain);
    const double e = expected_value(p, wv, t.loss_cost);
    const FightBand band = fight_band(c, settings, request.xp_fights_remain);
    const std::uint8_t rank = band_rank(band, settings);
    const bool xp_fight = band == FightBand::Xp;
    const std::string note = simulator_note(p, sim, b.kaempfe, b.siege);

    std::optional<std::string> rejected;
    if (p < request.mushroom_floor) {
      kChooseLog.debug("Combat: not paying a mushroom for {}: {:.0f}% is under the {}% minimum{}", c.name,
                       p * 100, settings.min_fight_win_chance, note);
      rejected = fmt::format("under the {}% minimum for a paid fight{}", settings.min_fight_win_chance, note);
    } else if (e < 0 && !xp_fight && !c.favourite) {
      // XP fights and favourites are exempt: they may be fought even when honour is expected to be
      // lost.
      rejected =
          fmt::format("expected to cost honour: {:.0f}% to win {:.0f} against {:.0f}% to lose {:.0f}{}",
                      p * 100, wv, (1 - p) * 100, t.loss_cost, note);
    }

    Evaluated ev;
    // The soft floor only moves a fight behind the others; it never rejects one.
    ev.below_soft_floor = p < soft_floor;
    // Favourites are spared this key, XP fights are not: a costly XP fight stays allowed but ranks
    // behind those with a value of 0 or more.
    ev.costs_honour = e < 0 && !c.favourite;
    ev.band_rank = rank;
    CombatCandidate& r = ev.record;
    r.name = c.name;
    // Pool candidates are recorded with level 0, which stands for unknown.
    r.level = c.source == CandidateSource::Pool ? 0 : c.level;
    r.source = std::string(source_text(c.source));
    r.band = std::string(band_text(band));
    r.missing = c.missing;
    r.rank_gain = c.rank_gain;
    r.favourite = c.favourite;
    r.win_chance = p;
    r.sim_chance = sim;
    r.expected_honour = e;
    // The bound guards the cast; a class number outside it leaves the name unset.
    if (class_known && cls < 13) r.class_ = std::string(gs::variant_name(class_of(cls)));
    r.record_fights = b.kaempfe;
    r.record_wins = b.siege;
    // These scores are for the record only; the choice and the final order use the expected value
    // and the three keys.
    r.item_score = request.weights.item * c.album_weight;
    r.xp_score = request.xp_fights_remain ? request.weights.xp * c.arena_term : 0;
    // A gain of 15 ranks gives half the rank weight; 30 or more give all of it.
    r.rank_score = request.weights.rank * std::min<double>(c.rank_gain, kRankCap) / kRankCap;
    r.base = r.item_score + r.xp_score + r.rank_score;
    r.value = e;
    r.rejected = rejected;
    // Without a known album nothing can be called missing. A player who has no row in the pool
    // under exactly this name keeps an empty item list.
    if (request.album_known)
      scrapbook_cache::access(
          request.character_key,
          [&](scrapbook_cache::ScrapbookCache& cache) {
            auto row = cache.rows.find(c.name);
            if (row == cache.rows.end()) return;
            for (const auto& id : row->second.idents)
              if (scrapbook_cache::still_needed(cache, request.owned, id)) r.missing_items.push_back(id);
          },
          clock);
    // Rejected candidates are kept as well, so the result can show them with their reason.
    evaluated.push_back(ev);

    if (!rejected) {
      kChooseLog.debug(
          "Combat: {} ({}, {}, lvl {}, {} item(s), +{} ranks): {:.0f}% win (simulated {:.0f}%), {:+.0f} honour expected",
          c.name, source_text(c.source), band_text(band), c.level, c.missing, c.rank_gain, p * 100, sim * 100,
          e);
      // Only a strictly better candidate replaces the current one, so on a full tie the one ranked
      // earlier in the first ordering stays.
      if (!choice.chosen ||
          better(ev.below_soft_floor, ev.costs_honour, rank, e, choice.chosen->below_soft_floor,
                 choice.chosen->costs_honour, choice.chosen->band_rank, choice.chosen->e)) {
        choice.chosen = ChosenTarget{c, p, e, sim, ev.below_soft_floor, ev.costs_honour, rank};
      }
    }
  }

  // 16-17: final ordering.
  std::stable_sort(evaluated.begin(), evaluated.end(), [](const Evaluated& a, const Evaluated& b) {
    // Rejected records are sorted by the same keys, so one of them can stand ahead of the chosen
    // one; rely on the `chosen` mark and not on the position.
    if (a.below_soft_floor != b.below_soft_floor) return !a.below_soft_floor;
    if (a.costs_honour != b.costs_honour) return !a.costs_honour;
    if (a.band_rank != b.band_rank) return a.band_rank < b.band_rank;
    return a.record.value > b.record.value;
  });
  for (auto& ev : evaluated) {
    // Merging left each name only once, so exactly one record gets the mark.
    if (choice.chosen && ev.record.name == choice.chosen->candidate.name) ev.record.chosen = true;
    choice.candidates.push_back(std::move(ev.record));
  }
  return choice;
}

}  // namespace korva_sf_lib::bot::scrapbook
