// The Combat module's run on the engine's module seam: the scripted loopback game server, a fake clock,
// and the decision, tally, log line and commands of each path; then what a fight leaves behind.
#include "app/bot/arena/combat/module.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/bot/arena/arena_odds.h"
#include "app/bot/arena/combat/decision.h"
#include "app/bot/arena/combat/planning.h"
#include "app/bot/arena/scrapbook/album.h"
#include "app/bot/arena/scrapbook/crawl.h"
#include "app/bot/arena/scrapbook/progress.h"
#include "app/bot/arena/scrapbook_cache.h"
#include "app/bot/arena/scrapbook_index.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/diag.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/notices.h"
#include "app/bot/upkeep/server_start.h"
#include "app/records/battle_history.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/protocol/protocol.h"
#include "core/session/session.h"
#include "testing/game_answers.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::combat {
namespace {

namespace gs = korva_sf_core::gamestate;
using korva_sf_core::log::Level;
using Strings = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The log target under which the run's own lines are captured. The diagnostic line of a fight goes
// to another target, "korva_sf_lib::bot::diag", so a search under this one does not find it.
constexpr std::string_view kTarget = "korva_sf_lib::bot::combat";

// Album entries in these tests are rings that differ by model number alone. Models 1 and 2 are
// used here, while worn items made by look_up start at model 10, so a worn item never matches an
// entry the album already holds.
gs::EquipmentIdent ident(std::uint16_t model) {
  gs::EquipmentIdent id;
  id.typ = gs::EquipmentSlot::Ring;
  id.model_id = model;
  return id;
}

// One character against the scripted game server, with every process-wide table of the module empty.
class World {
 public:
  // The process-wide tables are emptied before the session exists, so nothing left by an earlier
  // World can hold back a search or add to a count. The settings then switch off the optional
  // sources and both kinds of mushroom payment, and a test turns on just what it is about.
  World() {
    bot::module::forget_all_memories_for_tests();
    scrapbook_cache::clear_registry_for_tests();
    arena_odds::clear_tables_for_tests();
    server_start::reset_album_push_for_tests();
    session = f.make_session();
    {
      std::unique_lock lock(session->lock);
      // The update command has to succeed here: st() dereferences the game state without a check,
      // and the lines below write the character straight into it.
      EXPECT_TRUE(korva_sf_core::session::send_command(session->session, korva_sf_core::command::Update{}));
    }
    // The commands sent so far belong to the login and the update. Counting them as seen makes the
    // first sent() of a test start with the module's first command.
    seen_ = f.sent().size();
    auto& s = f.settings;
    s.auto_arena = true;
    s.auto_scrapbook = false;
    s.arena_mode = config::ArenaMode::Suggestions;
    s.arena_counterattack = false;
    s.scrapbook_hof_rankup = false;
    s.auto_arena_xp_first = false;
    s.scrapbook_crawler_enabled = false;
    s.scrapbook_shared_index = false;
    s.use_mushrooms_arena = false;
    s.use_mushrooms_scrapbook = false;
    s.server_start_enabled = false;
    s.min_fight_win_chance = 0;
    // The reserve of 25 against the 100 mushrooms below leaves room to spend, so a payment that is
    // refused with these figures has another reason than the balance.
    s.min_mushrooms = 25;
    st().character.level = 100;
    st().character.rank = 500;
    st().character.mushrooms = 100;
    // Five attributes of 300 make an own total of 1500, the number a lost fight writes into the
    // opponent's pool row.
    st().character.attribute_basis.values = {300, 300, 300, 300, 300};
    // Three of the day's ten XP fights are done, so by default seven are left. Tests about
    // expected honour or the daily stop set this to 9 or 10 instead.
    st().arena.fights_for_xp = 3;
  }
  // The protocol settings are process-wide, so a test that names a private host would change how
  // later tests see the loopback server unless they were put back here.
  ~World() {
    scrapbook_cache::clear_registry_for_tests();
    korva_sf_core::protocol::set_settings(protocol_settings_);
  }

  // Needs a loaded game state. The table row that resets the state must therefore not call this
  // afterwards.
  gs::GameState& st() { return *session->session.gamestate; }
  std::string key() const { return f.key(); }

  // A looked-up player wearing `items` album items (armour and jewellery without attributes, so the
  // fight simulation does not change).
  void look_up(std::uint32_t id, const std::string& name, std::uint32_t attribute, std::uint32_t rank,
               std::size_t items) {
    constexpr gs::ItemType::Kind kWorn[] = {gs::ItemType::Kind::Hat,    gs::ItemType::Kind::BreastPlate,
                                            gs::ItemType::Kind::Gloves, gs::ItemType::Kind::FootWear,
                                            gs::ItemType::Kind::Amulet, gs::ItemType::Kind::Belt,
                                            gs::ItemType::Kind::Ring,   gs::ItemType::Kind::Talisman};
    gs::OtherPlayer p;
    p.player_id = id;
    p.name = name;
    p.level = 100;
    p.rank = rank;
    p.class_ = gs::Class::Warrior;
    p.attribute_basis.values = {attribute, attribute, attribute, attribute, attribute};
    // At most eight items can be worn; a larger number is cut to eight without an error. Item i
    // gets model 10 + i, so two items are models 10 and 11, and no two of a player's items are the
    // same album entry.
    for (std::size_t i = 0; i < items && i < std::size(kWorn); ++i) {
      gs::Item item;
      item.typ = gs::ItemType::of(kWorn[i]);
      item.model_id = static_cast<std::uint16_t>(10 + i);
      p.equipment.slots[i] = item;
    }
    st().lookup.insert_player(p);
  }
  // An opponent the arena offers (already looked up, so no command asks for it).
  void offer(std::uint32_t id, const std::string& name, std::uint32_t attribute = 300,
             std::uint32_t rank = 600, std::size_t items = 0) {
    look_up(id, name, attribute, rank, items);
    // An id of 0 marks a free place, and the new opponent takes the first one. With no place left
    // the player is still looked up but is not offered, so a test must not offer more opponents
    // than the arena has places.
    for (auto& slot : st().arena.enemy_ids)
      if (slot == 0) {
        slot = id;
        break;
      }
  }
  // A player who attacked the character `ago` before now and won.
  void attacked_by(const std::string& name, std::chrono::seconds ago) {
    // Both the lost result and the battle type are set, and the time is taken from the local
    // clock, as with the free fight's timer.
    gs::CombatLogEntry e;
    e.player_name = name;
    e.won = false;
    e.battle_type = gs::BattleType::LostFight;
    e.time = f.clock->local() - ago;
    st().mail.combat_log.push_back(e);
  }
  // The album is active: the character owns item 1 and a pool player carries item 2.
  void album_target(const std::string& name, std::uint32_t id) {
    // Everything an album fight needs is set together: the switch, a loaded album, a looked-up
    // player and a pool row. The player is not put into an arena place, so a fight against it
    // comes from the pool. One item, model 2, is missing from the album.
    f.settings.auto_scrapbook = true;
    st().character.scrapbook = gs::ScrapBook{};
    st().character.scrapbook->items = {ident(1)};
    gs::OtherPlayer p;
    p.player_id = id;
    p.name = name;
    p.level = 100;
    p.attribute_basis.values = {300, 300, 300, 300, 300};
    st().lookup.insert_player(p);
    scrapbook_cache::access(
        key(),
        [&](scrapbook_cache::ScrapbookCache& c) {
          auto& r = c.rows[name];
          r.level = 100;
          r.idents = {ident(2)};
          r.player_id = id;
          // The row is stamped with the present time in whole UTC seconds, so it counts as just
          // seen.
          r.seen_at = std::chrono::floor<seconds>(f.clock->utc().time_since_epoch()).count();
        },
        *f.clock);
  }
  // The timer runs on the local clock. A test that never calls this leaves the timer at its
  // default, and its fight goes out as a free one.
  void free_fight_in(std::chrono::nanoseconds d) { st().arena.next_free_fight = f.clock->local() + d; }
  // The result is thrown away on purpose: asking for the decision is what marks the account as
  // watched by the app, and that mark is what makes the run compute previews.
  void watched() { (void)decision_for_view(key(), *f.clock); }

  // The index address is a loopback one and the shared index is off in the settings, so a run
  // depends on nothing but the scripted game server. The context comes from the fixture, which
  // also supplies the fake clock.
  korva_sf_core::Result<void> run() {
    scrapbook_index::IndexEnv env;
    env.base_url = "http://127.0.0.1:1/api/scrapbook";
    env.allow_loopback_http = true;
    return f.run_module([&](const module::ModuleContext& ctx) { return run_with_index(ctx, env); }, session);
  }
  // What the module sent since the last call.
  Strings sent() {
    // Reading moves the mark forward, so a second call right after the first returns an empty
    // list. A test that needs the commands twice must keep the returned list, as the Hall of Fame
    // test does.
    Strings all = f.sent();
    Strings out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return out;
  }
  std::optional<CombatDecision> decision() {
    // Read without stamping the watch table's entry for the account the runs use.
    auto d = decision_for_view(key(), *f.clock);
    return d;
  }

  // Restored at the end: the away case names the loopback host a one-thing-at-a-time server.
  const korva_sf_core::protocol::ProtocolSettings protocol_settings_ = korva_sf_core::protocol::settings();
  engine::testing::BotFixture f;
  node::SessionHandle session;
  std::size_t seen_ = 0;
};

// Attributes that make an opponent of the character (300 in each) one it wins only a few fights in ten
// against.
constexpr std::uint32_t kStrongAttribute = 420;

// The prefix is added here, so callers pass the bare name. A name that was never tallied reads as
// 0, which lets a test assert that something did not happen.
std::uint64_t tallied(const std::string& outcome) {
  return diag::tally_counts()["combat." + outcome];
}

// The reason is compared character for character, so the eighteen blanks between "arena" and "has"
// are part of the expected text.
std::string away_text() {
  return "On city guard. This server allows one thing at a time, so the arena" + std::string(18, ' ') +
         "has to wait until the character is back.";
}

// One run and what it must leave; a field a row leaves out keeps the default written here.
struct RunCase {
  // Shown through SCOPED_TRACE when a check fails, which is the way to tell the rows apart.
  std::string what;
  std::function<void(World&)> setup;
  bool ok = true;                                        // the run succeeds
  std::optional<std::string> outcome;                    // none: no decision stored
  std::string reason;                                    // "" = the reason is not checked
  std::optional<std::int64_t> cooldown_until;            // checked unless the outcome is "planned"
  // With a name here, that one count must be exactly 1 and other tallies are not looked at. Left
  // empty, a single key starting with "combat." fails the row.
  std::string tally;                                     // "" = nothing tallied
  std::pair<Level, std::string> line{Level::Error, ""};  // "" = no line checked
  // Checked in every row, so a row that leaves it out claims that the run ended before it sent
  // anything, the arena check included.
  Strings sent;                                          // none sent by default
};

TEST(CombatRunPaths, EachStepEndsWithItsDecisionTallyAndLine) {
  using korva_testing::fight_result_answer;
  // The arguments are the result, the silver, the XP, a value that stays 0 in these tests, and the
  // honour: won, 250 silver, 40 XP, 12 honour.
  const std::string fight_won = fight_result_answer(true, 250, 40, 0, 12);
  const std::vector<RunCase> cases = {
      {
          .what = "both activities off",
          .setup =
              [](World& w) {
                w.f.settings.auto_arena = false;
                w.f.settings.auto_scrapbook = false;
              },
          .outcome = std::nullopt,
      },
      {
          .what = "no game state",
          .setup = [](World& w) { w.session->session.gamestate.reset(); },
          .ok = false,
          .outcome = std::nullopt,
      },
      {
          .what = "away on a one-thing-at-a-time server (city guard stop off)",
          .setup =
              [](World& w) {
                // Naming the loopback address as a private host is what makes the scripted server
                // count as one that allows one thing at a time. The guard duty must also still be
                // running, so it ends an hour from now.
                korva_sf_core::protocol::ProtocolSettings ps;
                ps.private_server_hosts = {"127.0.0.1"};
                korva_sf_core::protocol::set_settings(ps);
                w.st().tavern.current_action.kind = gs::CurrentAction::Kind::CityGuard;
                w.st().tavern.current_action.busy_until = w.f.clock->local() + std::chrono::hours(1);
              },
          .outcome = "waiting",
          .reason = away_text(),
          .line = {Level::Debug, "Combat: skipping: the character is away (city guard)"},
      },
      {
          .what = "city guard with the stop on",
          .setup =
              [](World& w) {
                w.f.settings.auto_arena_stop_on_cityguard = true;
                // No private host is named here, so being on guard duty would not stop the run by
                // itself. The setting does, and the outcome is "blocked" where the row above has
                // "waiting".
                w.st().tavern.current_action.kind = gs::CurrentAction::Kind::CityGuard;
              },
          .outcome = "blocked",
          .reason = std::string(kReasonCityGuard),
          .line = {Level::Debug, "Combat: skipping: currently working city guard"},
      },
      {
          .what = "no arena mode and an empty album",
          .setup =
              [](World& w) {
                w.f.settings.arena_mode = config::ArenaMode::None;
                w.f.settings.auto_scrapbook = true;
                // The album is loaded but holds nothing, and with arena mode None no other source
                // of opponents is left. The same empty album does lead to a fight when the arena
                // offers somebody, as the test on worn items shows.
                w.st().character.scrapbook = gs::ScrapBook{};
              },
          .outcome = "blocked",
          .reason = std::string(kReasonNoTargets),
          .tally = "no_target_source",
      },
      {
          .what = "ten XP fights with the stop on",
          .setup =
              [](World& w) {
                w.f.settings.arena_stop_after_10_fights = true;
                // The boundary of the daily stop: ten fights end the run before any command, while
                // the next row has nine and still fights.
                w.st().arena.fights_for_xp = 10;
              },
          .outcome = "blocked",
          .reason = std::string(kReasonTenDone),
          .line = {Level::Debug, "Combat: 10 XP fights done for today. Stopping as configured"},
      },
      {
          .what = "nine XP fights with the stop on fight",
          .setup =
              [&](World& w) {
                w.f.settings.arena_stop_after_10_fights = true;
                w.st().arena.fights_for_xp = 9;
                w.offer(7, "Ann");
                // Queued answers are used in the order the commands arrive: "a:1" for the arena
                // check, then the result for the fight. Swapping them would hand the result to the
                // check.
                w.f.answer("a:1");
                w.f.answer(fight_won);
              },
          .outcome = "planned",
          .line = {Level::Info, "Combat: attacking Ann (Arena, 0 item(s), +0 ranks)"},
          .sent = {"PlayerArenaEnemy:", "PlayerArenaFight:Ann/0"},
      },
      {
          .what = "no free fight and no mushroom, nobody watching",
          .setup = [](World& w) { w.free_fight_in(seconds(90)); },
          .outcome = std::nullopt,
          .tally = "preview_skipped_nobody_looking",
          .line = {Level::Trace, "Combat: free fight still on cooldown"},
      },
      {
          .what = "no free fight and no mushroom while the app watches",
          .setup =
              [](World& w) {
                w.free_fight_in(seconds(90));
                w.offer(7, "Ann");
                // The watch mark has to be set before the run. Ann is already looked up and
                // offered, so the preview can name her without sending anything, and the expected
                // list of commands stays empty.
                w.watched();
              },
          .outcome = "planned",
          .tally = "preview_computed",
      },
      {
          .what = "the search memo holds",
          .setup = [](World& w) { remember_found_nobody(w.key(), 500, 100, *w.f.clock); },
          .outcome = std::nullopt,
          .tally = "search_skipped_nobody_last_time",
      },
      {
          .what = "a mushroom allowed but the balance falls under the reserve after the arena check",
          .setup =
              [](World& w) {
                w.f.settings.use_mushrooms_arena = true;
                w.free_fight_in(seconds(90));
                // The answer to the arena check sets the resources to zero, so the balance drops
                // from 100 to 0 in the middle of the run. The payment was possible when the check
                // was sent and no longer is afterwards, so it has to be judged again before the
                // fight.
                w.f.answer("resources:0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0");
              },
          .outcome = "waiting",
          .reason = std::string(kReasonReserveReached),
          .cooldown_until = 90,
          .line = {Level::Debug, "Combat: no free fight and no mushroom to spend"},
          .sent = {"PlayerArenaEnemy:"},
      },
      {
          .what = "the free fight due exactly now and no mushroom allowed",
          .setup = [](World& w) { w.free_fight_in(seconds(0)); },
          .outcome = "waiting",
          .reason = std::string(kReasonFreeSpent),
          .line = {Level::Debug, "Combat: no free fight and no mushroom to spend"},
          .sent = {"PlayerArenaEnemy:"},
      },
      {
          .what = "XP first at nine fights waits for the free fight",
          .setup =
              [](World& w) {
                w.f.settings.use_mushrooms_arena = true;
                w.f.settings.auto_arena_xp_first = true;
                // Nine fights leave one XP fight, hence the 1 in the expected reason. The run
                // waits for the free fight without even checking the arena, although a mushroom
                // could be spent.
                w.st().arena.fights_for_xp = 9;
                w.free_fight_in(seconds(90));
              },
          .outcome = "waiting",
          .reason = xp_first_reason(1),
          .line = {Level::Debug, "Combat: waiting for the next free XP fight before spending mushrooms"},
      },
      {
          .what = "XP first at ten fights pays the mushroom",
          .setup =
              [&](World& w) {
                w.f.settings.use_mushrooms_arena = true;
                w.f.settings.auto_arena_xp_first = true;
                // With no XP fight left to wait for, the mushroom is paid at once. The number
                // after the name in the fight command tells the two apart: 1 for a paid fight, 0
                // for a free one.
                w.st().arena.fights_for_xp = 10;
                w.free_fight_in(seconds(90));
                w.offer(7, "Ann", 100);
                w.f.answer("a:1");
                w.f.answer(fight_won);
              },
          .outcome = "planned",
          .line = {Level::Info, "Combat: attacking Ann (Arena, 0 item(s), +0 ranks)paying a mushroom"},
          .sent = {"PlayerArenaEnemy:", "PlayerArenaFight:Ann/1"},
      },
      {
          .what = "nobody worth a mushroom, calibration off",
          .setup =
              [](World& w) {
                w.f.settings.use_mushrooms_arena = true;
                // Ann is as strong as the character, so the fight cannot reach a 100% win chance.
                // The arena check is still sent, because a mushroom could have been spent on
                // somebody better.
                w.f.settings.min_fight_win_chance = 100;
                w.free_fight_in(seconds(90));
                w.offer(7, "Ann");
              },
          .outcome = "waiting",
          .reason = nobody_worth_mushroom_reason(1, 100, false),
          .cooldown_until = 90,
          .tally = "waiting_for_free_fight",
          .line =
              {Level::Info,
               "Combat: none of the 1 candidate(s) is worth a mushroom at the 100% minimum: waiting for the free fight."},
          .sent = {"PlayerArenaEnemy:"},
      },
      {
          .what = "nobody worth a mushroom, calibration on",
          .setup =
              [](World& w) {
                w.f.settings.use_mushrooms_arena = true;
                // The same fight as in the row before, with the calibration on. The decision is
                // the same; the reason and the log line gain the explanation that the minimum is
                // measured against the corrected chance.
                w.f.settings.combat_calibration_enabled = true;
                w.f.settings.min_fight_win_chance = 100;
                w.free_fight_in(seconds(90));
                w.offer(7, "Ann");
              },
          .outcome = "waiting",
          .reason = nobody_worth_mushroom_reason(1, 100, true),
          .cooldown_until = 90,
          .tally = "waiting_for_free_fight",
          .line =
              {Level::Info,
               "Combat: none of the 1 candidate(s) is worth a mushroom at the 100% minimum: waiting for the free fight. The minimum is measured against the corrected win chance, which the fight calibration makes more cautious than the simulator's own figure; lower the minimum or switch the calibration off to compare."},
          .sent = {"PlayerArenaEnemy:"},
      },
      {
          .what = "nobody worth a fight once the XP fights are done",
          .setup =
              [](World& w) {
                w.st().arena.fights_for_xp = 10;
                // Once the ten XP fights are done, a fight has to be expected to gain honour.
                // Ann's attributes of 100000 against 300 make a loss certain, so even the free
                // fight is left unused.
                w.offer(7, "Ann", 100000);
              },
          .outcome = "waiting",
          .reason = std::string(kReasonNothingWorthIt),
          .tally = "nothing_worth_it",
          .line = {Level::Info,
                   "Combat: none of the 1 candidate(s) is expected to gain honour: not fighting"},
          .sent = {"PlayerArenaEnemy:"},
      },
      {
          .what = "nobody at all",
          .setup = [](World&) {},
          .outcome = "empty",
          .reason = std::string(kReasonRunFoundNobody),
          .tally = "found_nobody_at_all",
          .line =
              {Level::Info,
               "Combat: nothing to fight this cycle: no arena opponent, no cached target and nobody on our Hall of Fame page"},
          .sent = {"PlayerArenaEnemy:"},
      },
      {
          .what = "the arena check fails",
          .setup = [](World& w) { w.f.answer("Error:server is busy"); },
          .ok = false,
          .outcome = std::nullopt,
          .sent = {"PlayerArenaEnemy:"},
      },
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Tally counts are kept for the whole process. Without this reset a count from an earlier row
    // would break both the "exactly 1" check and the "nothing tallied" check.
    diag::reset_tally_for_tests();
    World w;
    c.setup(w);
    const auto before = diag::tally_counts();
    // Capture starts after the setup, so a log line made while preparing the row cannot satisfy
    // the check.
    korva_testing::LogCapture logs;
    const auto result = w.run();
    EXPECT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().to_string());
    // The one call to sent() in this loop; it uses up the list, and the result covers the whole
    // run.
    EXPECT_EQ(w.sent(), c.sent);
    if (!c.tally.empty()) {
      EXPECT_EQ(tallied(c.tally), 1u);
    } else {
      for (const auto& [k, n] : diag::tally_counts())
        if (k.starts_with("combat.")) ADD_FAILURE() << "tallied " << k;
    }
    if (!c.line.second.empty()) {
      // The expected line may stand anywhere among the lines of its level, since a run can log
      // more than one.
      const Strings lines = logs.messages(kTarget, c.line.first);
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line.second), lines.end())
          << ::testing::PrintToString(lines);
    }
    const auto d = w.decision();
    // ASSERT ends the whole test, not just this row. It is needed because the lines below
    // dereference both values; past this check they are either both present or both absent.
    ASSERT_EQ(d.has_value(), c.outcome.has_value());
    if (!d) continue;
    EXPECT_EQ(d->outcome, *c.outcome);
    if (!c.reason.empty()) {
      EXPECT_EQ(d->reason, c.reason);
    }
    // A planned decision is a preview with the free fight's time in it, so its cooldown is left to
    // the preview test. For the other outcomes a row that names no cooldown requires that none is
    // stored.
    if (d->outcome != "planned") {
      EXPECT_EQ(d->cooldown_until, c.cooldown_until);
    }
  }
}

// While the free fight's timer runs, the arena is looked at only when a paid fight can follow.
TEST(CombatRunPaths, APaidFightThatCannotFollowIsNoReasonToLook) {
  using korva_testing::fight_result_answer;
  // Each case takes away one condition of a paid fight and keeps the rest, with an opponent weak
  // enough to be worth a mushroom.
  struct Case {
    const char* what;
    std::uint32_t mushrooms, reserve;
    bool limited = false;   // a spending limit of 0 a day
    bool xp_first = false;  // "XP fights first" on, with XP fights left
  } cases[] = {
      {.what = "no mushrooms", .mushrooms = 0, .reserve = 0},
      {.what = "a limit of 0", .mushrooms = 100, .reserve = 0, .limited = true},
      {.what = "under the reserve", .mushrooms = 10, .reserve = 10},
      {.what = "XP fights first while free ones are left", .mushrooms = 100, .reserve = 0, .xp_first = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.f.settings.use_mushrooms_arena = true;
    w.f.settings.auto_arena_xp_first = c.xp_first;
    // A balance equal to the reserve does not allow a payment: with 10 mushrooms and a reserve of
    // 10, paying one would leave 9.
    w.f.settings.min_mushrooms = c.reserve;
    w.f.settings.mushroom_budget_enabled = c.limited;
    w.f.settings.mushroom_budget_amount = 0;
    w.st().character.mushrooms = c.mushrooms;
    w.offer(7, "Ann", 100);
    for (int cycle = 0; cycle < 7; ++cycle) {
      // The timer is set ten minutes ahead again in each cycle, so the clock never catches up with
      // it. Seven runs a minute apart show that the arena check is not sent later on either, and
      // the list below covers all seven.
      w.free_fight_in(std::chrono::minutes(10));
      ASSERT_TRUE(w.run());
      w.f.clock->advance(std::chrono::minutes(1));
    }
    EXPECT_EQ(w.sent(), Strings{});
  }

  // A mushroom to spend and nothing holding it: the look, then the paid fight.
  World w;
  // The counterpart to the cases above: same opponent, same running timer, but 100 mushrooms, no
  // reserve and no XP-first rule. It proves that the silence above comes from the blocked payment
  // and not from the setup.
  w.f.settings.use_mushrooms_arena = true;
  w.f.settings.min_mushrooms = 0;
  w.offer(7, "Ann", 100);
  w.free_fight_in(std::chrono::minutes(10));
  w.f.answer("a:1");
  w.f.answer(fight_result_answer(true, 250, 40, 0, 12));
  ASSERT_TRUE(w.run());
  EXPECT_EQ(w.sent(), (Strings{"PlayerArenaEnemy:", "PlayerArenaFight:Ann/1"}));
}

// A free fight due at the current second is ready only once the clock's fraction has passed it.
TEST(CombatRunPaths, FreeFightAtTheSameSecondByFraction) {
  for (const bool later_fraction : {false, true}) {
    SCOPED_TRACE(later_fraction);
    World w;
    const auto second = std::chrono::floor<seconds>(w.f.clock->utc());
    // The free fight is due at .500 of the current second. At .200 it is not ready and the fight
    // is paid; at .800 it is. Comparing whole seconds would give the same answer for both.
    w.f.clock->set_utc(second + milliseconds(later_fraction ? 800 : 200));
    // The local time is cut to the second on its own, since the timer is on the local clock while
    // the fake clock is set in UTC.
    w.st().arena.next_free_fight = std::chrono::floor<seconds>(w.f.clock->local()) + milliseconds(500);
    // With mushrooms allowed, both variants end in a fight and only the last digit of the command
    // differs. Without them the early variant would send no fight at all.
    w.f.settings.use_mushrooms_arena = true;
    w.offer(7, "Ann");
    w.f.answer("a:1");
    w.f.answer(korva_testing::fight_result_answer(true, 0, 0, 0, 0));
    ASSERT_TRUE(w.run());
    EXPECT_EQ(w.sent(), (Strings{"PlayerArenaEnemy:",
                                 later_fraction ? "PlayerArenaFight:Ann/0" : "PlayerArenaFight:Ann/1"}));
  }
}

// The no-fight preview follows the app: asked every 150 s it stays computed (at most every 2 minutes),
// asked every 200 s the run skips it.
TEST(CombatRunPaths, PreviewsFollowTheAppsWatchAndTheirTwoMinuteGate) {
  {
    World w;
    w.free_fight_in(std::chrono::hours(1));
    // The timer is turned into seconds before the run, so the value in the preview is compared
    // with the timer as it was set.
    const auto free_at = local_epoch_secs(w.st().arena.next_free_fight);
    w.offer(7, "Ann");
    w.watched();
    ASSERT_TRUE(w.run());
    EXPECT_EQ(tallied("preview_computed"), 1u);
    auto d = w.decision();  // the app asks
    ASSERT_TRUE(d);
    EXPECT_EQ(d->outcome, "planned");
    EXPECT_EQ(d->cooldown_until, free_at) << "the preview carries the local epoch seconds";
    // The decision was last read at the same clock time as the first run, so 150 seconds have
    // passed for both limits: short enough to count as watched, and longer than the two minutes
    // that must lie between previews.
    w.f.clock->advance(seconds(150));
    ASSERT_TRUE(w.run());
    EXPECT_EQ(tallied("preview_computed"), 2u);
    // Reading again renews the watch, so after the next 60 seconds only the two-minute limit can
    // hold the preview back.
    w.watched();
    w.f.clock->advance(seconds(60));
    ASSERT_TRUE(w.run());
    EXPECT_EQ(tallied("preview_computed"), 2u) << "computed 60 s ago";
    // A preview held back by the two-minute limit is not tallied as skipped for lack of a watcher.
    EXPECT_EQ(tallied("preview_skipped_nobody_looking"), 0u);
    EXPECT_EQ(w.sent(), Strings{});
  }
  {
    World w;
    w.free_fight_in(std::chrono::hours(1));
    w.offer(7, "Ann");
    w.watched();
    // The last read is now 200 seconds old, beyond what counts as watching, so the run leaves the
    // preview out.
    w.f.clock->advance(seconds(200));
    ASSERT_TRUE(w.run());
    EXPECT_EQ(tallied("preview_skipped_nobody_looking"), 1u);
    EXPECT_EQ(tallied("preview_computed"), 0u);
  }
}

// A fight with the Hall-of-Fame rank-up on reads our page once: the preview of the next fight takes the
// rows the choice read.
TEST(CombatRunPaths, EachFightReadsTheHallOfFamePageOnce) {
  using korva_testing::FakeAnswer;
  World w;
  w.f.settings.scrapbook_hof_rankup = true;
  w.offer(7, "Ann", 100);
  // Both players on the page are looked up beforehand, so the run need not ask for them and the
  // page request stays the one Hall of Fame command to count. The character is at rank 500,
  // between the two.
  w.look_up(8, "Rival480", 100, 480, 0);
  const std::string page = korva_testing::hall_of_fame_page(
      5000, {{480, "Rival480", "", 100, 9000, 1}, {501, "Rival501", "", 100, 8000, 1}});
  w.look_up(9, "Rival501", 100, 501, 0);
  // The handler answers by the command's name instead of from a queue, because several runs follow
  // each other and their commands need not come in a fixed order. It holds a reference to w, so it
  // must not be used once w is gone.
  w.f.server.set_handler([&w, page](const korva_testing::RawRequest& r) {
    const std::string text = korva_testing::decode_modern(r);
    std::lock_guard lock(w.f.mu);
    // A login is answered before the command is recorded, so it does not show up among the
    // commands of the runs.
    if (text.starts_with("AccountLogin:")) return FakeAnswer{200, engine::testing::login_answer()};
    // The handler has to record the command itself, under the fixture's lock, for sent() to see
    // it.
    w.f.commands.push_back(text);
    if (text.starts_with("PlayerGetHallOfFame:")) return FakeAnswer{200, page};
    if (text.starts_with("PlayerArenaFight:"))
      return FakeAnswer{200, korva_testing::fight_result_answer(true, 250, 40, 0, 12)};
    return FakeAnswer{200, "a:1"};
  });
  constexpr int kFights = 3;
  for (int fight = 0; fight < kFights; ++fight) {
    ASSERT_TRUE(w.run());
    w.f.clock->advance(std::chrono::minutes(11));
  }
  const Strings sent = w.sent();
  const auto count = [&](std::string_view prefix) {
    return std::count_if(sent.begin(), sent.end(),
                         [&](const std::string& c) { return c.starts_with(prefix); });
  };
  EXPECT_EQ(count("PlayerArenaFight:"), kFights) << ::testing::PrintToString(sent);
  // Three fights, three page reads: the choice reads the page and the preview after the fight uses
  // the same rows. If the preview read it too, there would be six.
  EXPECT_EQ(count("PlayerGetHallOfFame:"), kFights) << ::testing::PrintToString(sent);
  // The preview after the last fight still names the next one.
  const auto d = w.decision();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->outcome, "planned");
}

// The search memo spares the arena check while rank and level stay; a level-up searches at once.
TEST(CombatRunPaths, TheSearchMemoAfterFindingNobody) {
  World w;
  ASSERT_TRUE(w.run());
  EXPECT_EQ(w.sent(), Strings{"PlayerArenaEnemy:"});
  // After 89 seconds the memo from the first run still holds, so the run ends before the arena
  // check and tallies the skip.
  w.f.clock->advance(seconds(89));
  ASSERT_TRUE(w.run());
  EXPECT_EQ(w.sent(), Strings{});
  EXPECT_EQ(tallied("search_skipped_nobody_last_time"), 1u);
  // The clock does not move here, so the new search can only come from the changed level. The memo
  // is stored for one rank and one level and does not apply to other values.
  w.st().character.level = 101;
  ASSERT_TRUE(w.run());
  EXPECT_EQ(w.sent(), Strings{"PlayerArenaEnemy:"});
}

// The ways a mushroom may or may not be paid, and when the album push is charged for it.
TEST(CombatRunPaths, MushroomPaymentAndTheAlbumPush) {
  // A row gives the way of paying; the loop supplies the running timer and the opponent. The last
  // field is what must be counted against the album push for the day, which a paid fight alone
  // does not decide.
  struct Case {
    std::string what;
    std::function<void(World&)> setup;
    bool answered;
    std::optional<std::string> fight;  // none: no fight sent
    std::uint32_t pushed;
  };
  // Neither the arena nor the album mushroom setting is switched on here, so a paid fight in these
  // rows can only come from the push.
  const auto album_push = [](World& w) {
    auto& s = w.f.settings;
    s.server_start_enabled = true;
    s.ss_use_mushrooms = true;
    s.ss_speed = config::ServerStartSpeed::Unlimited;
    s.ss_album_target_pct = 0;
    s.ss_album_push_mushrooms = 0;
    s.ss_scrapbook_target_items = 1000;
    s.ss_guild_min_members = 0;
    s.ss_instructor_target = 0;
    s.ss_treasure_target = 0;
  };
  const std::vector<Case> cases = {
      {
          .what = "arena mushrooms on",
          .setup = [](World& w) { w.f.settings.use_mushrooms_arena = true; },
          .answered = true,
          .fight = "PlayerArenaFight:Ann/1",
          .pushed = 0,
      },
      {
          .what = "album mushrooms with an active album",
          .setup =
              [](World& w) {
                w.f.settings.use_mushrooms_scrapbook = true;
                // The album opponent is taken before Ann, who is also offered, and its mushroom
                // counts against the push although server start is off. In the next row the same
                // setting without an album target pays for nothing.
                w.album_target("Bob", 8);
              },
          .answered = true,
          .fight = "PlayerArenaFight:Bob/1",
          .pushed = 1,
      },
      {
          .what = "album mushrooms without an album and no push",
          .setup = [](World& w) { w.f.settings.use_mushrooms_scrapbook = true; },
          .answered = true,
          .fight = std::nullopt,
          .pushed = 0,
      },
      {
          .what = "the server-start album push",
          .setup = album_push,
          .answered = true,
          .fight = "PlayerArenaFight:Ann/1",
          .pushed = 1,
      },
      {
          .what = "the album push, but the fight fails",
          .setup = [&](World& w) { album_push(w); },
          .answered = false,
          .fight = "PlayerArenaFight:Ann/1",
          .pushed = 0,
      },
      {
          .what = "under the reserve",
          .setup =
              [](World& w) {
                w.f.settings.use_mushrooms_arena = true;
                // At 25 mushrooms and a reserve of 25, paying one would leave 24, so no fight
                // follows.
                w.st().character.mushrooms = 25;
              },
          .answered = true,
          .fight = std::nullopt,
          .pushed = 0,
      },
      {
          .what = "ten XP fights with mushrooms for XP fights only",
          .setup =
              [](World& w) {
                w.f.settings.use_mushrooms_arena = true;
                w.f.settings.use_mushrooms_arena_xp_only = true;
                w.st().arena.fights_for_xp = 10;
              },
          .answered = true,
          .fight = std::nullopt,
          .pushed = 0,
      },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.free_fight_in(seconds(90));
    w.offer(7, "Ann");
    // The row's setup runs after the timer and the offer, so it can change either of them.
    c.setup(w);
    w.f.answer("a:1");
    w.f.answer(c.answered ? korva_testing::fight_result_answer(true, 0, 0, 0, 0) : "Error:server is busy");
    const auto result = w.run();
    // A run fails only where a fight was sent and answered with an error. Having nobody to fight
    // or nothing to pay with is an ordinary end of a run.
    EXPECT_EQ(result.has_value(), c.answered || !c.fight);
    const Strings sent = w.sent();
    if (c.fight) {
      EXPECT_EQ(sent, (Strings{"PlayerArenaEnemy:", *c.fight}));
    } else {
      // Whether the arena was checked first differs between these rows, so only the absence of a
      // fight is required.
      EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const std::string& s) {
        return s.starts_with("PlayerArenaFight:");
      })) << ::testing::PrintToString(sent);
    }
    // The mushroom is charged to the push after a successful fight: the row with the failed one
    // sent the same command and must still show 0. An arena mushroom is not charged here either.
    EXPECT_EQ(server_start::album_push_spent_today(w.key(), *w.f.clock), c.pushed);
  }
}

// ---- recording

struct Recorded {
  arena_odds::Bilanz book;
  std::optional<scrapbook_cache::PoolRow> row;
  std::vector<session_tally::Entry> tally;
  std::vector<battle_history::BattleRecord> battles;
  std::vector<Notice> notices;
  std::size_t samples = 0;
};

// Collects what a fight left in each store, read after the run. The session tally is taken rather
// than looked at, so call this once per fight and keep the result.
Recorded recorded(World& w, const std::string& name) {
  Recorded r;
  r.book = arena_odds::bilanz_of(arena_odds::load_book(w.key()).gegner, name);
  // The row is copied out of the cache while access holds it, and a name without a row gives an
  // empty value instead of creating one.
  r.row = scrapbook_cache::access(
      w.key(),
      [&](scrapbook_cache::ScrapbookCache& c) -> std::optional<scrapbook_cache::PoolRow> {
        auto it = c.rows.find(name);
        if (it == c.rows.end()) return std::nullopt;
        return it->second;
      },
      *w.f.clock);
  r.tally = session_tally::take(w.key()).value_or(std::vector<session_tally::Entry>{});
  const std::string url = w.f.server.base_url();
  // Battles wait in a pending list first; without the flush, the records read on the next line
  // could lack the fight just made.
  battle_history::flush_pending(url, "hero", "hero@127.0.0.1");
  r.battles = battle_history::records(url, "hero");
  r.notices = notices(w.key());
  r.samples = arena_odds::load_calibration(w.key()).size();
  return r;
}

TEST(CombatRecording, WonAndLostArenaAndAlbumFights) {
  // The silver is what the server answers and the gold is what must be reported: whole hundreds,
  // and nothing for a loss. 250 silver gives 2 gold, -150 gives 0 and not -1.
  struct Case {
    bool album;
    bool won;
    std::int64_t silver;
    std::int64_t honour;
    SessionTallyKind kind;
    std::int64_t gold;
    std::string notice;
    std::vector<std::pair<std::string, std::string>> params;
  };
  const std::vector<Case> cases = {
      {
          .album = false,
          .won = true,
          .silver = 250,
          .honour = 0,
          .kind = SessionTallyKind::ArenaWon,
          .gold = 2,
          .notice = "Won an Arena fight against {opponent} (+{xp} XP, +{gold} gold, {honor} honor)",
          .params = {{"opponent", "Ann"}, {"xp", "40"}, {"gold", "2"}, {"honor", "+0"}},
      },
      {
          .album = false,
          .won = false,
          .silver = -150,
          .honour = -7,
          .kind = SessionTallyKind::ArenaLost,
          .gold = 0,
          .notice = "Lost an Arena fight against {opponent}",
          .params = {{"opponent", "Ann"}},
      },
      {
          .album = true,
          .won = true,
          .silver = -150,
          .honour = 12,
          .kind = SessionTallyKind::ScrapbookWon,
          .gold = 0,
          .notice =
              "Won a Scrapbook fight against {opponent}: took {items} new item(s) (+{xp} XP, +{gold} gold, {honor} honor)",
          .params = {{"opponent", "Ann"}, {"xp", "40"}, {"gold", "0"}, {"honor", "+12"}, {"items", "1"}},
      },
      {
          .album = true,
          .won = false,
          .silver = 0,
          .honour = -3,
          .kind = SessionTallyKind::ScrapbookLost,
          .gold = 0,
          .notice = "Lost a Scrapbook fight against {opponent}",
          .params = {{"opponent", "Ann"}},
      },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "album " << c.album << " won " << c.won);
    World w;
    // World does not call these two resets itself, and each case expects exactly one notice and
    // one battle.
    reset_notices_for_tests();
    battle_history::reset_for_tests();
    if (c.album) {
      // The album case puts Ann into the pool and not into the arena, which is why the battle's
      // source is "Pool" below.
      w.album_target("Ann", 7);
    } else {
      w.offer(7, "Ann");
      // A pool row for an arena opponent is kept up too.
      scrapbook_cache::access(
          w.key(), [](scrapbook_cache::ScrapbookCache& cache) { cache.rows["Ann"].level = 100; }, *w.f.clock);
    }
    w.f.answer("a:1");
    w.f.answer(korva_testing::fight_result_answer(c.won, c.silver, 40, 0, c.honour));
    ASSERT_TRUE(w.run());
    // Only the last command is checked, as the two paths need not send the same ones before the
    // fight. No timer was set, so the fight is free.
    ASSERT_EQ(w.sent().back(), "PlayerArenaFight:Ann/0");
    const Recorded r = recorded(w, "Ann");
    EXPECT_EQ(r.book.kaempfe, 1u);
    EXPECT_EQ(r.book.siege, c.won ? 1u : 0u);
    ASSERT_TRUE(r.row);
    // A loss adds one to the row and keeps the character's total at that moment, 5 x 300 = 1500. A
    // win leaves both at 0.
    EXPECT_EQ(r.row->losses, c.won ? 0u : 1u);
    EXPECT_EQ(r.row->our_total_at_loss, c.won ? 0u : 1500u);
    EXPECT_EQ(r.tally, (std::vector<session_tally::Entry>{{static_cast<std::uint32_t>(c.kind), 0}}));
    ASSERT_EQ(r.battles.size(), 1u);
    const auto& b = r.battles[0];
    EXPECT_EQ(b.kind, c.album ? battle_history::BattleKind::Scrapbook : battle_history::BattleKind::Arena);
    EXPECT_EQ(b.source, c.album ? "Pool" : "Arena");
    EXPECT_TRUE(b.is_player);
    EXPECT_EQ(b.enemy_name, "Ann");
    EXPECT_EQ(b.won, c.won);
    EXPECT_EQ(b.xp, 40);
    EXPECT_EQ(b.gold, c.gold);
    // The history keeps the silver as the server sent it, sign included, next to the gold that
    // never goes below zero.
    EXPECT_EQ(b.silver, c.silver);
    EXPECT_EQ(b.honor, c.honour);
    EXPECT_EQ(b.enemy_level, 100);
    EXPECT_EQ(b.enemy_class, "Warrior");
    // Stays empty even for the album win, whose notice counts one new item.
    EXPECT_TRUE(b.items.empty());
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0].template_text, c.notice);
    EXPECT_EQ(r.notices[0].kind, c.won ? "success" : "error");
    // The notice stores the template and its values apart, and the comparison includes the order
    // of the values. Honour carries its sign even when it is zero, as "+0".
    EXPECT_EQ(r.notices[0].params, c.params);
    EXPECT_EQ(r.samples, 1u);
    // The preview after the fight names it.
    const auto d = w.decision();
    ASSERT_TRUE(d);
    // The stored decision is already the preview of the next fight, so the result of this one has
    // to be carried along in its own fields.
    EXPECT_EQ(d->last_target, "Ann");
    EXPECT_EQ(d->last_won, c.won);
  }
}

// What an opponent's worn items count for depends on whether the album is known: an album the bot has
// not loaded (or does not fill) is not an empty one.
TEST(CombatTargets, WornItemsCountAsMissingOnlyAgainstAKnownAlbum) {
  // An absent album means not loaded, which is different from a loaded album with no items. Only
  // the second makes an opponent's items count as missing.
  struct Case {
    std::string what;
    bool auto_scrapbook;
    std::optional<gs::ScrapBook> album;
    std::size_t missing;
    bool album_fight;
  };
  // Holds model 1, while Ann wears models 10 and 11. If the switched-off album were still
  // consulted, two items would count as missing and the first case would fail.
  gs::ScrapBook filled;
  filled.items = {ident(1)};
  const std::vector<Case> cases = {
      {
          .what = "the album module is off",
          .auto_scrapbook = false,
          .album = filled,
          .missing = 0,
          .album_fight = false,
      },
      {
          .what = "the album is not loaded yet",
          .auto_scrapbook = true,
          .album = std::nullopt,
          .missing = 0,
          .album_fight = false,
      },
      {
          .what = "a loaded empty album misses everything",
          .auto_scrapbook = true,
          .album = gs::ScrapBook{},
          .missing = 2,
          .album_fight = true,
      },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    reset_notices_for_tests();
    battle_history::reset_for_tests();
    w.f.settings.auto_scrapbook = c.auto_scrapbook;
    w.st().character.scrapbook = c.album;
    w.offer(7, "Ann", 300, 600, 2);
    w.f.answer("a:1");
    // Lost, so that the items stay unwon for the preview after the fight.
    w.f.answer(korva_testing::fight_result_answer(false, 0, 0, 0, -5));
    korva_testing::LogCapture logs;
    ASSERT_TRUE(w.run());
    ASSERT_EQ(w.sent().back(), "PlayerArenaFight:Ann/0");
    const auto info = logs.messages(kTarget, Level::Info);
    EXPECT_NE(std::find(info.begin(), info.end(),
                        fmt::format("Combat: attacking Ann (Arena, {} item(s), +0 ranks)", c.missing)),
              info.end());
    const Recorded r = recorded(w, "Ann");
    ASSERT_EQ(r.battles.size(), 1u);
    // The kind follows the missing items and not where the opponent came from: the log line says
    // "Arena" in all three cases, yet the last one is recorded as an album fight.
    EXPECT_EQ(r.battles[0].kind,
              c.album_fight ? battle_history::BattleKind::Scrapbook : battle_history::BattleKind::Arena);
    EXPECT_EQ(r.tally, (std::vector<session_tally::Entry>{
                           {static_cast<std::uint32_t>(c.album_fight ? SessionTallyKind::ScrapbookLost
                                                                     : SessionTallyKind::ArenaLost),
                            0}}));
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0].template_text, c.album_fight ? "Lost a Scrapbook fight against {opponent}"
                                                        : "Lost an Arena fight against {opponent}");
    // The preview after the fight looks at the same items the same way.
    const auto d = w.decision();
    ASSERT_TRUE(d);
    ASSERT_EQ(d->candidates.size(), 1u);
    // The preview must apply the same rule as the choice; otherwise the app would show missing
    // items for a fight that ignores them.
    EXPECT_EQ(d->candidates[0].missing, c.missing);
    EXPECT_EQ(d->candidates[0].missing_items.size(), c.missing);
  }
}

// After the day's XP fights, an opponent far too strong for the character is not made worth a fight by
// the items it wears while no album is known.
TEST(CombatTargets, AStrongOpponentsItemsDoNotBuyAFightWithoutAnAlbum) {
  World w;
  // With XP fights left, the XP could justify a fight by itself. At ten, the expected honour
  // decides, which is what this test is about.
  w.st().arena.fights_for_xp = 10;
  // Clearly weaker than the character: an even opponent's expected honour falls on either side of zero
  // from one run of simulated fights to the next.
  w.offer(7, "Ann", 200);
  // Eight worn items is the most look_up gives. If they counted without an album, this would be
  // the best album target there is.
  w.offer(8, "Strong", kStrongAttribute, 600, 8);
  w.f.answer("a:1");
  w.f.answer(korva_testing::fight_result_answer(true, 250, 40, 0, 12));
  ASSERT_TRUE(w.run());
  const Strings sent = w.sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "PlayerArenaFight:Strong/0"), 0);
  EXPECT_EQ(sent.back(), "PlayerArenaFight:Ann/0");
  const auto d = w.decision();
  ASSERT_TRUE(d);
  // A rejected opponent stays in the decision's list together with its reason, so the app can show
  // why it was passed over.
  const auto strong = std::find_if(d->candidates.begin(), d->candidates.end(),
                                   [](const CombatCandidate& c) { return c.name == "Strong"; });
  ASSERT_NE(strong, d->candidates.end());
  EXPECT_EQ(strong->missing, 0u);
  ASSERT_TRUE(strong->rejected);
  EXPECT_TRUE(strong->rejected->starts_with("expected to cost honour")) << *strong->rejected;
}

// A recent attacker is put up as a favourite: struck back at even when the fight is expected to cost
// honour.
TEST(CombatTargets, ACounterattackTargetIsAFavourite) {
  World w;
  w.f.settings.arena_counterattack = true;
  // Looked up but not offered by the arena, so the log entry of the attack is the one way this
  // player can become a candidate.
  w.look_up(9, "Brute", kStrongAttribute, 600, 0);
  w.attacked_by("Brute", std::chrono::hours(1));
  w.f.answer("a:1");
  w.f.answer(korva_testing::fight_result_answer(false, 0, 0, 0, -5));
  korva_testing::LogCapture logs;
  ASSERT_TRUE(w.run());
  EXPECT_EQ(w.sent().back(), "PlayerArenaFight:Brute/0");
  const auto info = logs.messages(kTarget, Level::Info);
  EXPECT_NE(
      std::find(info.begin(), info.end(), "Combat: attacking Brute (counterattack, 0 item(s), +0 ranks)"),
      info.end());
  const auto d = w.decision();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->candidates.size(), 1u);
  EXPECT_TRUE(d->candidates[0].favourite);
  EXPECT_EQ(d->candidates[0].source, "counterattack");
  // The expected loss of honour is what gets an ordinary candidate rejected after the XP fights.
  // Here it is negative and no rejection is stored, because the candidate is a favourite.
  EXPECT_LT(d->candidates[0].expected_honour, 0) << "a fight expected to cost honour";
  EXPECT_FALSE(d->candidates[0].rejected);
}

TEST(CombatRecording, TheDiagnosticLineOfAFight) {
  World w;
  w.f.settings.diagnostic_logging = true;
  w.offer(7, "Ann");
  w.f.answer("a:1");
  w.f.answer(korva_testing::fight_result_answer(true, 0, 0, 0, 0));
  korva_testing::LogCapture logs;
  ASSERT_TRUE(w.run());
  const auto lines = logs.messages("korva_sf_lib::bot::diag", Level::Info);
  // Must be an ASSERT, as the checks below read the first line.
  ASSERT_FALSE(lines.empty());
  // The fixed part is compared as text and the rest by pattern, because the win chance and the
  // value come from simulated fights and vary from run to run. The value may be negative.
  EXPECT_TRUE(
      lines[0].starts_with("[DECIDE combat] action=fight target=Ann source=Arena items=0 rank_gain=0 win="))
      << lines[0];
  // The value is written with one decimal (the preview after the fight replaced the decision's record).
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(.* win=\d+% value=-?\d+\.\d mushroom=false considered=1)")))
      << lines[0];
}

TEST(CombatRecording, ALossAgainstAnUnknownOwnTotalStillMarksTheRow) {
  World w;
  // The own total becomes 0, the same number a row has when no loss was recorded.
  w.st().character.attribute_basis.values = {0, 0, 0, 0, 0};
  w.f.settings.auto_arena_xp_first = true;  // an XP fight is made whatever it is expected to cost
  w.offer(7, "Ann");
  // The pool row has to exist before the fight, since Ann comes from the arena and the test reads
  // her row without checking that there is one.
  scrapbook_cache::access(
      w.key(), [](scrapbook_cache::ScrapbookCache& c) { c.rows["Ann"].level = 100; }, *w.f.clock);
  w.f.answer("a:1");
  w.f.answer(korva_testing::fight_result_answer(false, 0, 0, 0, 0));
  ASSERT_TRUE(w.run());
  ASSERT_EQ(w.sent().back(), "PlayerArenaFight:Ann/0");
  // A total of 0 is stored as 1, which keeps the loss distinguishable from a row that never saw
  // one.
  EXPECT_EQ(recorded(w, "Ann").row->our_total_at_loss, 1u);
}

TEST(CombatRecording, HonourAndTotalsSaturate) {
  World w;
  // The sum is 8,000,000,000 and does not fit into 32 bits. Wrapped around it would be
  // 3,705,032,704, a believable but false total; the row must hold the largest value instead.
  w.st().character.attribute_basis.values = {4'000'000'000u, 4'000'000'000u, 0, 0, 0};
  w.offer(7, "Ann");
  scrapbook_cache::access(
      w.key(), [](scrapbook_cache::ScrapbookCache& c) { c.rows["Ann"].level = 100; }, *w.f.clock);
  w.f.answer("a:1");
  w.f.answer(korva_testing::fight_result_answer(false, 0, 0, 0, -5'000'000'000));
  ASSERT_TRUE(w.run());
  const Recorded r = recorded(w, "Ann");
  EXPECT_EQ(r.row->our_total_at_loss, 4'294'967'295u);
  ASSERT_EQ(r.battles.size(), 1u);
  // An honour of -5,000,000,000 is below the 32-bit range and stops at -2,147,483,648. Wrapped
  // around it would read -705,032,704.
  EXPECT_EQ(r.battles[0].honor, std::numeric_limits<std::int32_t>::min());
}

TEST(CombatRecording, FightErrorsAndAMissingResult) {
  {
    SCOPED_TRACE("player not found");
    World w;
    w.offer(7, "Ann");
    w.f.answer("a:1");
    w.f.answer("Error:player not found");
    korva_testing::LogCapture logs;
    // A vanished player is not a failure of the run. It is remembered as gone, so it is not chosen
    // again, and no fight is recorded.
    ASSERT_TRUE(w.run());
    EXPECT_TRUE(scrapbook::is_gone(w.key(), {}, "Ann"));
    EXPECT_EQ(logs.messages(kTarget, Level::Info).back(),
              "Combat: 'Ann' no longer exists: skipping it from now on");
    const Recorded r = recorded(w, "Ann");
    EXPECT_EQ(r.book.kaempfe, 0u);
    EXPECT_TRUE(r.battles.empty());
    // The run stores its decision before it sends the fight, and here no preview follows to
    // replace it with "planned".
    EXPECT_EQ(w.decision()->outcome, "fight") << "the decision stored before the fight stays";
  }
  {
    SCOPED_TRACE("the search is case-sensitive");
    World w;
    w.offer(7, "Ann");
    w.f.answer("a:1");
    // Only the exact lower-case text marks a player as gone. With other capitals the answer is an
    // ordinary error: the run fails and the player stays available.
    w.f.answer("Error:Player Not Found");
    EXPECT_FALSE(w.run());
    EXPECT_FALSE(scrapbook::is_gone(w.key(), {}, "Ann"));
  }
  {
    SCOPED_TRACE("another error");
    World w;
    w.f.settings.use_mushrooms_scrapbook = true;
    w.album_target("Ann", 7);
    // The timer is running, so this would have been a paid album fight, the kind that is charged
    // to the push. The failed answer must leave the push, the odds book and the other stores
    // untouched.
    w.free_fight_in(seconds(90));
    w.f.answer("a:1");
    w.f.answer("Error:server is busy");
    EXPECT_FALSE(w.run());
    const Recorded r = recorded(w, "Ann");
    EXPECT_EQ(r.book.kaempfe, 0u);
    EXPECT_TRUE(r.tally.empty());
    EXPECT_TRUE(r.battles.empty());
    EXPECT_TRUE(r.notices.empty());
    EXPECT_EQ(r.samples, 0u);
    EXPECT_EQ(server_start::album_push_spent_today(w.key(), *w.f.clock), 0u);
  }
  {
    SCOPED_TRACE("no result in the answer");
    World w;
    reset_notices_for_tests();
    battle_history::reset_for_tests();
    w.offer(7, "Ann");
    remember_nothing_worth_it(w.key(), 1, 1, *w.f.clock);  // another rank: does not block
    w.f.answer("a:1");
    // The fight is answered without an error but also without a result. The run succeeds and
    // records nothing, since neither a win nor a loss is known.
    w.f.answer("a:1");
    ASSERT_TRUE(w.run());
    const Recorded r = recorded(w, "Ann");
    EXPECT_EQ(r.book.kaempfe, 0u);
    EXPECT_TRUE(r.tally.empty());
    EXPECT_TRUE(r.battles.empty());
    EXPECT_TRUE(r.notices.empty());
    EXPECT_EQ(r.samples, 0u);
    // Asked with the same rank and level the memo was stored for, so it would still block if the
    // fight had not removed it.
    EXPECT_FALSE(search_blocked(w.key(), 1, 1, *w.f.clock)) << "the memo is dropped";
    const auto d = w.decision();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->outcome, "planned");
    // The opponent is named as the last target even though no result came back.
    EXPECT_EQ(d->last_target, "Ann");
  }
}

}  // namespace
}  // namespace korva_sf_lib::bot::combat
