/*
 * Checks the target choice in two layers: direct calls to its scoring, banding and folding helpers
 * with hand-worked numbers, and whole choices against a scripted loopback game server. For the
 * second, ChooseRun builds a session, then a test fills the player lookup, arena slots, pool cache
 * and settings, queues a Hall of Fame page if it wants one, calls choose() and reads back the
 * ranked list, the log and the requests sent. The pool cache, module memories and odds tables
 * outlive a fixture, so they are cleared before the session is made. Changes to settings and
 * request carry over between choices within one test.
 */
#include "app/bot/arena/scrapbook/choose.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/bot/arena/scrapbook/album.h"
#include "app/bot/arena/scrapbook/progress.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"
#include "testing/game_answers.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::scrapbook {
namespace {

using config::ArenaTarget;

// The defaults describe a pool player with no missing items and no rank to gain, so a test names
// just what matters to it; level and class stay unset.
TargetCandidate cand(std::string name, CandidateSource source = CandidateSource::Pool,
                     std::uint64_t missing = 0, std::uint32_t rank_gain = 0) {
  TargetCandidate c;
  c.name = std::move(name);
  c.source = source;
  c.missing = missing;
  c.rank_gain = rank_gain;
  return c;
}

TEST(FirstValue, PriorsAndRecordedHonour) {
  arena_odds::Buch empty;
  const auto plain = honour_terms(empty, 0);
  EXPECT_DOUBLE_EQ(plain.win_gain, 104);
  EXPECT_DOUBLE_EQ(plain.loss_cost, 81);
  // A rank gain above zero switches to the other honour situation, where a win brings more (167
  // against 104) and a loss costs less (35 against 81).
  const auto gain = honour_terms(empty, 1);
  EXPECT_DOUBLE_EQ(gain.win_gain, 167);
  EXPECT_DOUBLE_EQ(gain.loss_cost, 35);
  // 0.5 × 167 − 0.5 × 35 = 66. The pool source gets no XP bonus although XP fights remain. Without
  // a rank gain it is 0.5 × 104 − 0.5 × 81 = 11.5.
  EXPECT_DOUBLE_EQ(
      expected_value(0.5, win_value(gain, cand("a", CandidateSource::Pool, 0, 1), true), gain.loss_cost), 66);
  EXPECT_DOUBLE_EQ(expected_value(0.5, win_value(plain, cand("a"), true), plain.loss_cost), 11.5);

  arena_odds::Buch book;
  // Five wins worth 1000 honour average 200. Together with the prior of 167 this gives 183.5,
  // exactly halfway, so five recorded wins weigh as much as the prior.
  book.ehre[0] = {.siege = 5, .ehre_siege = 1000, .niederlagen = 0, .ehre_niederlagen = 0};
  EXPECT_DOUBLE_EQ(honour_terms(book, 3).win_gain, 183.5);
  EXPECT_DOUBLE_EQ(honour_terms(book, 0).win_gain, 104);  // the other situation is untouched

  // The XP bonus only for an arena offer while XP fights remain; 300 per missing item plus its weight.
  auto arena = cand("a", CandidateSource::Arena, 2);
  arena.album_weight = 0.75;
  EXPECT_DOUBLE_EQ(win_value(plain, arena, true), 104 + 100 + 0.75 + 600);
  EXPECT_DOUBLE_EQ(win_value(plain, arena, false), 104 + 0.75 + 600);
}

TEST(FirstValue, LevelPrior) {
  EXPECT_DOUBLE_EQ(level_prior(100, 100), 0.5);
  // 0.025 × (60 − 100) = −1, so an opponent 40 levels below gives about 0.73. A level of 0 on
  // either side means unknown and falls back to 0.5.
  EXPECT_NEAR(level_prior(60, 100), 1 / (1 + std::exp(-1.0)), 1e-12);
  EXPECT_DOUBLE_EQ(level_prior(0, 100), 0.5);
  EXPECT_DOUBLE_EQ(level_prior(60, 0), 0.5);
}

TEST(CloseLook, CountAndSimulatorNote) {
  EXPECT_EQ(close_look_count(0), 8u);
  EXPECT_EQ(close_look_count(1), 1u);
  EXPECT_EQ(close_look_count(50), 32u);
  EXPECT_EQ(simulator_note(0.5049, 0.5, 2, 1), "");  // within the margin
  EXPECT_EQ(simulator_note(0.5, 0.5, 0, 0), "");
  // 0.5051 is 0.0051 away from the simulator, just past the 0.005 margin, and is rounded to 51% in
  // the text.
  EXPECT_EQ(simulator_note(0.5051, 0.5, 2, 1),
            ": the simulator said 50%, and 2 fight(s) against them (1 won) plus the class term made it 51%");
}

TEST(Bands, ThreeOrders) {
  auto s = config::BotConfig::defaults();
  s.auto_arena_xp_first = true;
  const auto arena_item = cand("a", CandidateSource::Arena, 1);
  const auto arena_bare = cand("b", CandidateSource::Arena);
  const auto pool_item = cand("c", CandidateSource::Pool, 1);
  const auto hof = cand("d", CandidateSource::HallOfFame, 0, 5);
  // Lower ranks are tried first. The lambda reads s by reference, so each change of the settings
  // below takes effect on the next call.
  auto rank_of = [&](const TargetCandidate& c) { return band_rank(fight_band(c, s, true), s); };

  s.scrapbook_after_xp_wins = false;  // album, XP, rank
  // An arena offer with a missing item fits two bands. The album band claims it while albums come
  // before XP; once XP goes first, the same offer counts as an XP fight.
  EXPECT_EQ(fight_band(arena_item, s, true), FightBand::Album);
  EXPECT_EQ(fight_band(arena_bare, s, true), FightBand::Xp);
  EXPECT_EQ((std::vector<int>{rank_of(pool_item), rank_of(arena_bare), rank_of(hof)}),
            (std::vector<int>{0, 1, 2}));

  s.scrapbook_after_xp_wins = true;  // XP, album, rank
  s.arena_target = ArenaTarget::All;
  EXPECT_EQ(fight_band(arena_item, s, true), FightBand::Xp);
  EXPECT_EQ((std::vector<int>{rank_of(arena_bare), rank_of(pool_item), rank_of(hof)}),
            (std::vector<int>{0, 1, 2}));

  // Only the order of the last two bands changes here: with HighestRank as the arena target, a
  // rank fight goes ahead of an album fight, while XP keeps its place in front.
  s.arena_target = ArenaTarget::HighestRank;  // XP, rank, album
  EXPECT_EQ((std::vector<int>{rank_of(arena_bare), rank_of(hof), rank_of(pool_item)}),
            (std::vector<int>{0, 1, 2}));

  // Without XP fights left an arena offer is an album or a rank fight like any other.
  EXPECT_EQ(fight_band(arena_bare, s, false), FightBand::Rank);
  EXPECT_EQ(fight_band(arena_item, s, false), FightBand::Album);
  EXPECT_EQ(band_text(FightBand::Album), "scrapbook");
}

TEST(Merge, FoldsNamesAndKeepsTheBestOfBoth) {
  auto first = cand("Ann", CandidateSource::Pool, 1);
  first.album_weight = 0.5;
  auto second = cand("ANN", CandidateSource::Arena, 3, 7);
  second.album_weight = 2;
  second.level = 40;
  second.class_known = true;
  second.class_ = 3;
  second.favourite = true;
  auto third = cand("aNn", CandidateSource::HallOfFame, 2, 2);
  third.class_known = true;
  third.class_ = 5;
  auto other = cand("Anne");
  // Anne stands between the three spellings of Ann, so folding must work on names that are not
  // neighbours and must not take a common prefix for a match.
  std::vector<TargetCandidate> list = {first, other, second, third};
  merge_duplicates(list);
  ASSERT_EQ(list.size(), 2u);
  const auto& m = list[0];
  EXPECT_EQ(m.name, "Ann");
  // Missing items, album weight and rank gain each take the highest value (3 of 1, 3 and 2), and
  // one favourite among the duplicates is enough. Name and position come from the first entry,
  // whereas the arena source wins over the pool and the Hall of Fame.
  EXPECT_EQ(m.missing, 3u);
  EXPECT_EQ(m.album_weight, 2);
  EXPECT_EQ(m.rank_gain, 7u);
  EXPECT_TRUE(m.favourite);
  EXPECT_EQ(m.level, 40);
  EXPECT_TRUE(m.class_known);
  EXPECT_EQ(m.class_, 3);  // the first known class stays
  EXPECT_EQ(m.source, CandidateSource::Arena);
  EXPECT_EQ(list[1].name, "Anne");
}

// ---- the whole choice on the scripted loopback game server

namespace gs = korva_sf_core::gamestate;

class ChooseRun : public ::testing::Test {
 protected:
  ChooseRun() {
    scrapbook_cache::clear_registry_for_tests();
    bot::module::forget_all_memories_for_tests();
    arena_odds::clear_tables_for_tests();
    session = f.make_session();
    {
      std::unique_lock lock(session->lock);
      EXPECT_TRUE(korva_sf_core::session::send_command(session->session, korva_sf_core::command::Update{}));
    }
    // Skips the requests of the session setup and the Update above, so sent() starts with what the
    // choice itself sends.
    seen = f.sent().size();
    settings.arena_mode = config::ArenaMode::Suggestions;
    settings.arena_counterattack = false;
    settings.scrapbook_hof_rankup = false;
    settings.scrapbook_search_band_enabled = false;
    settings.auto_arena_xp_first = true;
    st().character.level = 100;
    st().character.rank = 130;
    st().character.attribute_basis.values = {300, 300, 300, 300, 300};
    request.character_key = f.key();
    request.weights = {100, 60, 25};
    // The request points at the fixture's own settings, so a test may still change them after this
    // and the next choose() sees it.
    request.settings = &settings;
    request.rank = 130;
    // Five attributes of 300 each, matching the character set up above. Rank and level are
    // likewise given twice, in the game state and in the request, and should be changed together.
    request.attribute_total = 1500;
    request.level = 100;
    request.auto_arena = true;
    request.xp_fights_remain = true;
  }
  ~ChooseRun() override { scrapbook_cache::clear_registry_for_tests(); }

  gs::GameState& st() { return *session->session.gamestate; }
  // Puts a level 100 player at rank 200, behind the character's 130, into the lookup, so the close
  // look finds them without a request. With `offered`, the id also goes into the first arena slot
  // still holding 0; if no slot is free, the player is merely known.
  void player(std::uint32_t id, const std::string& name, std::uint32_t attribute, bool offered) {
    gs::OtherPlayer p;
    p.player_id = id;
    p.name = name;
    p.level = 100;
    p.rank = 200;
    p.attribute_basis.values = {attribute, attribute, attribute, attribute, attribute};
    st().lookup.insert_player(p);
    if (!offered) return;
    for (auto& slot : st().arena.enemy_ids)
      if (slot == 0) {
        slot = id;
        break;
      }
  }
  static gs::EquipmentIdent ident(std::uint16_t model) {
    gs::EquipmentIdent id;
    id.typ = gs::EquipmentSlot::Ring;
    id.model_id = model;
    return id;
  }
  // Stores a pool player seen just now who wears one ring. The album owns model 1 alone, so
  // another model number counts as one missing item.
  void pool_row(const std::string& name, std::uint16_t model) {
    request.album_active = true;
    request.album_known = true;
    request.owned = {ident(1)};
    scrapbook_cache::access(
        f.key(),
        [&](scrapbook_cache::ScrapbookCache& c) {
          auto& r = c.rows[name];
          r.level = 100;
          r.idents = {ident(model)};
          r.seen_at = std::chrono::floor<std::chrono::seconds>(f.clock->utc().time_since_epoch()).count();
        },
        *f.clock);
  }
  // Takes the lock that choose_target expects its caller to hold and releases it on return, so a
  // test can change the game state before the next call.
  korva_sf_core::Result<TargetChoice> choose() {
    std::unique_lock lock(session->lock);
    return choose_target(session->session, request, *f.clock);
  }
  // Answers the requests sent since the previous call and moves the mark forward, so asking twice
  // in a row gives an empty list the second time.
  std::vector<std::string> sent() {
    auto all = f.sent();
    std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return out;
  }
  // The pointer leads into the given choice and is null for a name that is not listed, so tests
  // assert it before use and keep the choice alive.
  static const combat::CombatCandidate* find(const TargetChoice& c, const std::string& name) {
    for (const auto& r : c.candidates)
      if (r.name == name) return &r;
    return nullptr;
  }

  korva_testing::LogCapture logs;
  engine::testing::BotFixture f;
  node::SessionHandle session;
  config::BotConfig settings = config::BotConfig::defaults();
  ChoiceRequest request;
  std::size_t seen = 0;
};

TEST_F(ChooseRun, TwoOffersAPoolRowAndARankUpPage) {
  settings.scrapbook_hof_rankup = true;
  settings.scrapbook_after_xp_wins = false;  // album, XP, rank
  // The entry has blanks around it and a small first letter, yet must match Eve: names are
  // compared trimmed and without case.
  settings.arena_never_attack = {" eve "};
  player(7, "Ann", 300, true);
  player(8, "Bob", 100, true);
  pool_row("Cid", 2);
  mark_gone(f.key(), "Gus");
  // Of these five rows only Dan becomes a candidate. Eve is on the never-attack list, Gus was
  // marked gone, and neither the row named hero nor Far at level 200 gets in.
  f.answer(korva_testing::hall_of_fame_page(1000, {{120, "Dan", "", 100, 500, 2},
                                                   {121, "Eve", "", 100, 500, 1},
                                                   {122, "Gus", "", 100, 500, 1},
                                                   {125, "hero", "", 100, 500, 1},
                                                   {110, "Far", "", 200, 500, 1}}));
  auto choice = choose();
  ASSERT_TRUE(choice) << choice.error().to_string();
  const auto out = sent();
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out[0].starts_with("PlayerGetHallOfFame:"));
  // Cid and Dan are not in the lookup: one look each, answered with nothing.
  EXPECT_EQ(std::count(out.begin(), out.end(), "PlayerLookAt:Cid"), 1);
  EXPECT_EQ(std::count(out.begin(), out.end(), "PlayerLookAt:Dan"), 1);
  // One page and two looks. Ann and Bob cost no request, because player() already put them into
  // the lookup.
  EXPECT_EQ(out.size(), 3u);

  const auto debug = logs.messages("korva_sf_lib::bot::combat", korva_sf_core::log::Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Combat: 1 target(s) skipped: on the never-attack list"),
            debug.end());
  EXPECT_EQ(choice->considered, 4u);  // Ann, Bob, Cid, Dan
  EXPECT_EQ(choice->pool_size, 3u);   // the offers joined the pool
  ASSERT_EQ(choice->candidates.size(), 4u);

  const auto* cid = find(*choice, "Cid");
  ASSERT_TRUE(cid);
  EXPECT_EQ(cid->source, "Pool");
  EXPECT_EQ(cid->band, "scrapbook");
  EXPECT_EQ(cid->missing, 1u);
  // The pool row says level 100, but the reported level comes from the looked-up player, and the
  // server gave none for Cid.
  EXPECT_EQ(cid->level, 0);
  EXPECT_DOUBLE_EQ(cid->sim_chance, 0.5) << "no simulation without the looked-up player";
  EXPECT_EQ(cid->missing_items, std::vector<gs::EquipmentIdent>{ident(2)});
  const auto* dan = find(*choice, "Dan");
  ASSERT_TRUE(dan);
  EXPECT_EQ(dan->source, "Hall of Fame");
  // Own rank 130 minus Dan's 120.
  EXPECT_EQ(dan->rank_gain, 10u);
  EXPECT_EQ(dan->band, "hof");
  const auto* bob = find(*choice, "Bob");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->band, "xp");
  EXPECT_GT(bob->sim_chance, find(*choice, "Ann")->sim_chance) << "the weaker opponent";

  ASSERT_TRUE(choice->chosen);
  // Exactly one row may carry the chosen flag, and it must be the target the choice answers.
  int chosen = 0;
  for (const auto& r : choice->candidates)
    if (r.chosen) {
      ++chosen;
      EXPECT_EQ(r.name, choice->chosen->candidate.name);
    }
  EXPECT_EQ(chosen, 1);
  // Album first: the album band wins whenever it is above the soft floor and gains honour.
  EXPECT_EQ(choice->chosen->candidate.name, "Cid");
  EXPECT_EQ(choice->candidates.front().name, "Cid") << "the final order puts the chosen band first";
}

TEST_F(ChooseRun, RejectionsAndTheirExemptions) {
  player(7, "Ann", 300, true);
  player(8, "Strong", 100000, true);
  {
    SCOPED_TRACE("under the paid-fight minimum: everyone, favourites and XP fights too");
    request.mushroom_floor = 0.99;
    // The minimum of 99 stays set for the blocks below. They show that it does not bind a free
    // fight, where the floor is 0.
    settings.min_fight_win_chance = 99;
    auto choice = choose();
    ASSERT_TRUE(choice);
    EXPECT_FALSE(choice->chosen);
    for (const auto& r : choice->candidates) {
      ASSERT_TRUE(r.rejected) << r.name;
      EXPECT_TRUE(r.rejected->starts_with("under the 99% minimum for a paid fight")) << *r.rejected;
    }
  }
  request.mushroom_floor = 0;
  {
    SCOPED_TRACE("an XP fight is never rejected for its honour");
    auto choice = choose();
    ASSERT_TRUE(choice);
    const auto* strong = find(*choice, "Strong");
    ASSERT_TRUE(strong);
    // With the priors of 104 and 81, honour breaks even at p = 81 / 185, about 0.44. Attributes of
    // 100000 against 300 leave the chance well below that.
    EXPECT_LT(strong->expected_honour, 0);
    EXPECT_FALSE(strong->rejected);
  }
  request.xp_fights_remain = false;
  {
    SCOPED_TRACE("without XP fights a fight expected to cost honour is rejected");
    auto choice = choose();
    ASSERT_TRUE(choice);
    const auto* strong = find(*choice, "Strong");
    ASSERT_TRUE(strong);
    ASSERT_TRUE(strong->rejected);
    EXPECT_TRUE(strong->rejected->starts_with("expected to cost honour: ")) << *strong->rejected;
    EXPECT_EQ(choice->candidates.back().name, "Strong") << "costing honour sorts last";
  }
  {
    SCOPED_TRACE("unless it is a favourite");
    settings.arena_mode = config::ArenaMode::Favorized;
    // Strong still costs honour here and XP fights are still off, so the favourite entry, matched
    // without case, is what lifts the rejection.
    settings.arena_favorite_chars = {"strong"};
    auto choice = choose();
    ASSERT_TRUE(choice);
    const auto* strong = find(*choice, "Strong");
    ASSERT_TRUE(strong);
    EXPECT_TRUE(strong->favourite);
    EXPECT_FALSE(strong->rejected);
  }
}

}  // namespace
}  // namespace korva_sf_lib::bot::scrapbook
