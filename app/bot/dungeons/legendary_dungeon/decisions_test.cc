// The Legendary Dungeon's state decisions as tables: every status, rooms by phase and type, the monster
// decision under each climbing policy, door picks with the run ledger, the healing with its revives,
// re-entry targets, throttle and closing lines, and where a found item goes.
#include "app/bot/dungeons/legendary_dungeon/decisions.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/bot/dungeons/legendary_dungeon/calculator.h"
#include "app/bot/dungeons/legendary_dungeon/learned.h"
#include "app/bot/dungeons/legendary_dungeon/memory.h"
#include "app/bot/dungeons/legendary_dungeon/module.h"
#include "app/bot/models/dungeon_run.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "core/command/command.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate/legendary_dungeon.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::legendary_dungeon {
namespace {

namespace gs = korva_sf_core::gamestate;
using gs::RoomType;
using korva_sf_core::log::Level;
using korva_testing::LogCapture;
using Encounter = gs::RoomEncounter::Kind;
using Kind = LdAction::Kind;
using Status = gs::LegendaryDungeonStatus;
using Strings = std::vector<std::string>;
using std::chrono::minutes;
using std::chrono::seconds;

// The log captures below filter by this target, and several tests compare the whole list of
// messages for it. An additional line logged under this target at the same level makes those
// comparisons fail.
constexpr std::string_view kDecisionsTarget = "korva_sf_lib::bot::legendary_dungeon";
// The ledger, the revive spend, the bought life and the early re-entry refusal are all kept under
// this key. Every test uses the same one, so nothing may survive from one test to the next.
constexpr std::string_view kKey = "https://s1.example/|Hero";

// Sets up a running event with one live run and an empty set of process memos. A test changes just
// the fields its cases are about and then asks for a decision through `choose` or `kind_of`.
class LdDecisions : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the temporary directory already exists when
  // the environment variable points the ledger's files into it. The variable has to be set before
  // anything reads or writes the ledger.
  LdDecisions() {
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    // The memos belong to the process and not to the fixture, so a test that ran earlier in the
    // same binary could otherwise leave a throttle or a spend behind.
    reset_all();
    // Expected texts depend on this time. Ten hours before it is the 00:30 in the healing trace,
    // and ten minutes before it is the 10:20 in the line about the closed event.
    clock.set_utc(korva_testing::utc_date(2026, 12, 15, 10, 30));
    // With 100 mushrooms and a reserve of 0, a revive that costs 10 can be afforded until a case
    // raises the reserve.
    st.character.mushrooms = 100;
    settings.min_mushrooms = 0;
    auto& ld = st.legendary_dungeon;
    ld.theme = gs::LegendaryDungeonTheme::VileVacation;
    // The event began a day ago and runs for two more, so its end is too far away to influence a
    // re-entry unless a test moves it.
    ld.start = clock.local() - std::chrono::hours(24);
    ld.end = clock.local() + std::chrono::hours(48);
    auto& r = ld.active.emplace();
    // A maximum of 1000 makes ten health points one per cent: the 900 below are a share of 90, and
    // a threshold of 25 per cent lies at 250.
    r.max_hp = 1000;
    r.current_hp = 900;
    r.current_floor = 3;
    r.max_floor = 10;
    r.keys = 2;
  }
  // Cleans up for tests that run afterwards without this fixture. The temporary directory is a
  // member, so it still exists while this body runs.
  ~LdDecisions() override { reset_all(); }

  // Drops the learned values, the ledger's cache, the mushroom budget and the module memories. The
  // ledger's files are not touched here; a test that needs an empty ledger midway has to delete
  // them as well.
  static void reset_all() {
    reset_learned_for_tests();
    models::dungeon_run::reset_cache_for_tests();
    mushroom_budget::reset_for_tests();
    bot::module::forget_all_memories_for_tests();
  }

  // Relies on the run the constructor put in place. A test that emptied `active` could not call
  // this or any of the status helpers.
  gs::LegendaryDungeon& run() { return *st.legendary_dungeon.active; }

  // The status points at the fixture's run and holds no copy. Changes made through `run()`
  // therefore show up even in a status built before them, and a status must not outlive the
  // fixture.
  Status of(Status::Kind kind) {
    Status s;
    s.kind = kind;
    s.dungeon = &run();
    return s;
  }
  // The defaults describe a room with a chest, for cases where the encounter does not matter. The
  // second encounter value is nonzero for `Monster` alone.
  Status room(gs::RoomStatus phase, RoomType typ, Encounter enc = Encounter::BronzeChest) {
    Status s = of(Status::Kind::Room);
    s.status = phase;
    s.typ = typ;
    s.encounter = {enc, enc == Encounter::Monster ? std::uint16_t{7} : std::uint16_t{0}};
    return s;
  }
  // The start is ten hours back whatever `percent` says, so the two need not agree. The expected
  // shares in the tests follow the percentage, not the time passed.
  Status healing(std::uint8_t percent, bool started = true) {
    Status s = of(Status::Kind::Healing);
    s.started = started;
    s.current_health_percent = percent;
    s.healing_started = clock.local() - std::chrono::hours(10);
    return s;
  }

  // Passes the fixture's own counter for forced continues, so the count adds up over all calls
  // within one test, just as it does within one module run.
  LdDecision choose(const Status& s, std::uint32_t repeats = 0) {
    return choose_action(s, st, settings, kKey, repeats, forced, clock);
  }
  // This makes a full decision, with its effects on memos, counter and log. Calling it twice is
  // therefore not the same as calling it once. An empty result means that the decision was to do
  // nothing.
  std::optional<Kind> kind_of(const Status& s, std::uint32_t repeats = 0) {
    auto a = choose(s, repeats).action;
    if (!a) return std::nullopt;
    return a->kind;
  }

  korva_testing::TempDir home;
  korva_testing::FakeClock clock;
  gs::GameState st;
  // Tests set the switches they rely on themselves, so that a changed default does not quietly
  // change what they check.
  config::BotConfig settings = config::BotConfig::defaults();
  std::uint32_t forced = 0;
};

// Needs no fixture, because names, commands and log lines depend on the action alone and not on
// state, memos or clock.
TEST(LdActions, OneRowPerActionGivesItsNameCommandLineAndTraceName) {
  LdAction enter = plain(Kind::Enter);
  enter.theme = gs::LegendaryDungeonTheme::AbyssOfMadness;
  LdAction life = plain(Kind::BuyLife);
  life.theme = gs::LegendaryDungeonTheme::VileVacation;
  life.mushrooms = 12;
  LdAction gem = plain(Kind::PickGem);
  gem.gem = gs::GemOfFateType::SpyingGem;
  LdAction door = plain(Kind::PickDoor);
  door.pos = 1;
  door.door = gs::DoorType::EpicDoor;
  LdAction blessing = plain(Kind::BuyBlessing);
  blessing.effect = gs::DungeonEffectType::LockPick;
  blessing.keys = 3;
  // A curse with 0 keys checks that a zero is written out in the log line and not left out.
  LdAction curse = plain(Kind::BuyCurse);
  curse.effect = gs::DungeonEffectType::HardLock;
  curse.keys = 0;
  LdAction rps = plain(Kind::PlayRPC);
  rps.choice = gs::RpsChoice::Rock;
  LdAction item = plain(Kind::TakeItem);
  item.to = {gs::PlayerItemPlace::ExtendedInventory, 2};

  // `name` is the action's own name, `variant` that of the command it becomes, `line` the INFO
  // text and `trace` the command's name in the trace. They are kept apart because they differ:
  // `DeclineOffer` sends `LegendaryDungeonEncounterLeave`, and the trace calls it `Other`.
  struct Row {
    LdAction action;
    std::string_view name, variant, line, trace;
  };
  // There is one row for each of the sixteen kinds. Nothing forces a new kind to get a row, so it
  // has to be added by hand. Three commands have no trace name of their own and appear as `Other`:
  // buying life, declining an offer and using a room.
  const Row rows[] = {
      {enter, "Enter", "LegendaryDungeonEnter", "Legendary dungeon: entering with theme AbyssOfMadness",
       "LegendaryDungeonEnter"},
      {life, "BuyLife", "LegendaryDungeonBuyLife", "Legendary dungeon: buying 20 % life for 12 mushroom(s)",
       "Other"},
      {item, "TakeItem", "LegendaryDungeonTakeItem", "Legendary dungeon: taking item",
       "LegendaryDungeonTakeItem"},
      {gem, "PickGem", "LegendaryDungeonPickGem", "Legendary dungeon: picking gem SpyingGem",
       "LegendaryDungeonPickGem"},
      {door, "PickDoor", "LegendaryDungeonPickDoor", "Legendary dungeon: picking door 1 (EpicDoor)",
       "LegendaryDungeonPickDoor"},
      {plain(Kind::FightMonster), "FightMonster", "LegendaryDungeonMonsterFight",
       "Legendary dungeon: fighting monster", "LegendaryDungeonMonsterFight"},
      {plain(Kind::EscapeMonster), "EscapeMonster", "LegendaryDungeonMonsterEscape",
       "Legendary dungeon: escaping monster", "LegendaryDungeonMonsterEscape"},
      {plain(Kind::CollectKey), "CollectKey", "LegendaryDungeonMonsterCollectKey",
       "Legendary dungeon: collecting key from defeated monster", "LegendaryDungeonMonsterCollectKey"},
      {plain(Kind::Interact), "Interact", "LegendaryDungeonEncounterInteract",
       "Legendary dungeon: interacting with encounter", "LegendaryDungeonEncounterInteract"},
      {plain(Kind::DeclineOffer), "DeclineOffer", "LegendaryDungeonEncounterLeave",
       "Legendary dungeon: skipping the encounter", "Other"},
      {plain(Kind::RoomInteract), "RoomInteract", "LegendaryDungeonRoomInteract",
       "Legendary dungeon: using the room", "Other"},
      {plain(Kind::LeaveRoom), "LeaveRoom", "LegendaryDungeonRoomLeave", "Legendary dungeon: leaving room",
       "LegendaryDungeonRoomLeave"},
      {blessing, "BuyBlessing", "LegendaryDungeonBuyBlessing",
       "Legendary dungeon: buying blessing LockPick for 3 keys", "LegendaryDungeonBuyBlessing"},
      {curse, "BuyCurse", "LegendaryDungeonBuyCurse", "Legendary dungeon: buying curse HardLock for 0 keys",
       "LegendaryDungeonBuyCurse"},
      {rps, "PlayRPC", "LegendaryDungeonPlayRPC", "Legendary dungeon: playing RPC Rock",
       "LegendaryDungeonPlayRPC"},
      {plain(Kind::ForcedContinue), "ForcedContinue", "LegendaryDungeonForcedContinue",
       "Legendary dungeon: forced continue", "LegendaryDungeonForcedContinue"},
  };
  for (const Row& r : rows) {
    const korva_sf_core::Command c = command_of(r.action);
    EXPECT_EQ(action_name(r.action.kind), r.name);
    EXPECT_EQ(c.variant_name(), r.variant) << r.name;
    EXPECT_EQ(info_line(r.action), r.line) << r.name;
    EXPECT_EQ(trace_command_name(c), r.trace) << r.name;
    // A command may fail to give a request string, so this checks that each action can really be
    // turned into a request.
    EXPECT_TRUE(c.request_string()) << r.name;
  }
  // The last number is the 12 mushrooms set on the action above, which ties the price in the
  // decision to the one sent.
  EXPECT_EQ(*command_of(life).request_string(), "IADungeonGetLife:8/1/12") << "never the full purchase";
  // Position 1 is sent as 6, so the number in the request is not the door's position in the
  // action. Positions in decisions and ledger rows stay 0 and 1.
  EXPECT_EQ(*command_of(door).request_string(), "IADungeonInteract:6");
}

TEST_F(LdDecisions, EveryStatus) {
  // A spend has to exist first, otherwise the zero checked below would prove nothing.
  add_revive_mushrooms(kKey, 5);
  EXPECT_EQ(kind_of(of(Status::Kind::Unavailable)), std::nullopt);
  EXPECT_EQ(revive_mushrooms_used(kKey), 0u) << "a run that cannot be had forgets its spend";

  add_revive_mushrooms(kKey, 5);
  Status entry = of(Status::Kind::NotEntered);
  // This theme differs from the `VileVacation` in the event state, which shows that a first entry
  // takes its theme from the status.
  entry.theme = gs::LegendaryDungeonTheme::ShadyBirthdayBash;
  auto enter = choose(entry);
  ASSERT_TRUE(enter.action);
  EXPECT_EQ(enter.action->kind, Kind::Enter);
  EXPECT_EQ(enter.action->theme, gs::LegendaryDungeonTheme::ShadyBirthdayBash);
  // The flag is meant for leaving a healing early. An entry without a run before it must not set
  // it, or a refusal by the server could be counted against early re-entry.
  EXPECT_FALSE(enter.early_reentry);
  EXPECT_EQ(revive_mushrooms_used(kKey), 0u);

  // Without a gem on offer the choice must be empty and not an action with a default gem.
  run().available_gems.clear();
  EXPECT_EQ(kind_of(of(Status::Kind::PickGem)), std::nullopt) << "no gem on offer";
  gs::GemOfFate a, b;
  a.typ = gs::GemOfFateType::BoulderOfGreed;
  b.typ = gs::GemOfFateType::EyeOfTheBull;
  run().available_gems = {a, b};
  auto gem = choose(of(Status::Kind::PickGem)).action;
  ASSERT_TRUE(gem);
  EXPECT_EQ(gem->gem, gs::GemOfFateType::BoulderOfGreed);

  EXPECT_EQ(kind_of(room(gs::RoomStatus::Finished, RoomType::Generic)), Kind::LeaveRoom);
  run().pending_items = {gs::placeholder_item()};
  EXPECT_EQ(kind_of(of(Status::Kind::TakeItem)), Kind::TakeItem);

  // An unreadable state: two forced continues, then a stop for this run.
  LogCapture logs;
  // The counter goes 0 to 1 and 1 to 2 with a forced continue each time. The third call raises it
  // to 3 and gives no action.
  EXPECT_EQ(kind_of(of(Status::Kind::Unknown)), Kind::ForcedContinue);
  EXPECT_EQ(kind_of(of(Status::Kind::Unknown)), Kind::ForcedContinue);
  EXPECT_EQ(kind_of(of(Status::Kind::Unknown)), std::nullopt);
  // The call that stops counts too, which is why the warning speaks of 3 although two continues
  // were given out.
  EXPECT_EQ(forced, 3u);
  // Comparing the full list also shows that the first two calls do not warn.
  EXPECT_EQ(
      logs.messages(kDecisionsTarget, Level::Warn),
      Strings{
          "LD: state still unparseable after 3 forced continues: stopping this cycle instead of spamming the server"});
}

TEST_F(LdDecisions, AnEndedEventClosesTheLedgerAndLogsItsStatisticsOnce) {
  models::dungeon_run::Choice open;
  // The row stays open with a share of 40 while the run stands at 90, so closing it by the
  // difference would give 50. The check for 0 below tells the two ways of closing apart.
  open.hp_share = 40;
  models::dungeon_run::append(kKey, {open});
  add_revive_mushrooms(kKey, 9);
  Status ended = of(Status::Kind::Ended);
  // Going by the log line, the values are legendaries, attempts of the best run, enemies, epics
  // and gold. The line names them in another order, so swapped fields would show.
  ended.total_stats = {2, 11, 140, 5, 98765};
  LogCapture logs;
  EXPECT_EQ(kind_of(ended), std::nullopt);
  // The same statistics again: the remembered text keeps the second call silent, while the
  // decision stays empty.
  EXPECT_EQ(kind_of(ended), std::nullopt);
  EXPECT_EQ(
      logs.messages(kDecisionsTarget, Level::Info),
      Strings{
          "LD over for this character: 2 legendaries, 5 epics, 140 enemies defeated, 98765 gold, best run 11 attempts"});
  const auto rows = models::dungeon_run::load(kKey);
  ASSERT_EQ(rows.size(), 1u);
  // An ended event closes the row as survived with no change, since no later door pick exists to
  // measure against.
  EXPECT_EQ(rows[0].died, false);
  EXPECT_EQ(rows[0].hp_change, 0);
  EXPECT_EQ(revive_mushrooms_used(kKey), 0u);
}

TEST_F(LdDecisions, RoomsByPhaseAndType) {
  // Low health under a plain threshold: the monster decision flees, except in boss rooms.
  settings.legendary_dungeon_climb = false;
  settings.legendary_dungeon_escape_hp_percent = 25;
  // 100 of 1000 is 10 per cent, below the threshold of 25. Wherever the table expects a fight, the
  // health was therefore not what decided.
  run().current_hp = 100;
  using P = gs::RoomStatus;
  // `repeats` is how often the module has already met the same state. It matters in the `Sewers`
  // rows, where the first visit forces a continue and a repeat goes to the monster decision.
  struct Case {
    P phase;
    RoomType typ;
    Encounter enc;
    std::uint32_t repeats;
    Kind want;
  };
  // The same encounter means different things by phase. A `MimicChest` is interacted with on
  // entering but counts as a monster after the interaction, while a `WarriorSkeleton` in a generic
  // room then yields a key. A room of unknown type with a monster is fought despite the low
  // health. The two shops are left because no offers are set here.
  const Case cases[] = {
      {P::Entered, RoomType::Generic, Encounter::Monster, 0, Kind::EscapeMonster},
      {P::Entered, RoomType::Encounter, Encounter::Monster, 0, Kind::EscapeMonster},
      {P::Entered, RoomType::BossRoom, Encounter::Monster, 0, Kind::FightMonster},
      {P::Entered, RoomType::FinalBossRoom, Encounter::Monster, 0, Kind::FightMonster},
      {P::Entered, RoomType::Generic, Encounter::BronzeChest, 0, Kind::Interact},
      {P::Entered, RoomType::Encounter, Encounter::MimicChest, 0, Kind::Interact},
      {P::Entered, RoomType::Empty, Encounter::Monster, 0, Kind::ForcedContinue},
      {P::Entered, RoomType::HoleInTheFloor, Encounter::BronzeChest, 0, Kind::ForcedContinue},
      {P::Entered, RoomType::TheFloorIsLava, Encounter::BronzeChest, 0, Kind::ForcedContinue},
      {P::Entered, RoomType::FloodedRoom, Encounter::BronzeChest, 0, Kind::ForcedContinue},
      {P::Entered, RoomType::KeyMasterShop, Encounter::BronzeChest, 0, Kind::LeaveRoom},
      {P::Entered, RoomType::WheelOfFortune, Encounter::BronzeChest, 0, Kind::LeaveRoom},
      {P::Entered, RoomType::KeyToFailureShop, Encounter::BronzeChest, 0, Kind::LeaveRoom},
      {P::Entered, RoomType::Armory, Encounter::BronzeChest, 0, Kind::RoomInteract},
      {P::Entered, RoomType::FountainOfLife, Encounter::BronzeChest, 0, Kind::Interact},
      {P::Entered, RoomType::RockPaperScissors, Encounter::BronzeChest, 0, Kind::Interact},
      {P::Entered, RoomType::UndeadFiend, Encounter::Monster, 0, Kind::Interact},
      {P::Entered, RoomType::Unknown, Encounter::Monster, 0, Kind::FightMonster},
      {P::Entered, RoomType::Unknown, Encounter::Barrel, 0, Kind::Interact},
      {P::Interacted, RoomType::Generic, Encounter::MageSkeleton, 0, Kind::EscapeMonster},
      {P::Interacted, RoomType::MonsterCat2, Encounter::MimicChest, 0, Kind::EscapeMonster},
      {P::Interacted, RoomType::BossRoom, Encounter::MageSkeleton, 0, Kind::FightMonster},
      {P::Interacted, RoomType::Generic, Encounter::BronzeChest, 0, Kind::CollectKey},
      {P::Interacted, RoomType::Valaraukar, Encounter::Barrel, 0, Kind::CollectKey},
      {P::Interacted, RoomType::Generic, Encounter::WarriorSkeleton, 0, Kind::CollectKey},
      {P::Interacted, RoomType::Sewers, Encounter::WarriorSkeleton, 1, Kind::EscapeMonster},
      {P::Interacted, RoomType::Sewers, Encounter::WarriorSkeleton, 0, Kind::ForcedContinue},
      {P::Interacted, RoomType::PileOfRocks, Encounter::BronzeChest, 0, Kind::CollectKey},
      {P::Interacted, RoomType::PileOfWood, Encounter::BronzeChest, 0, Kind::CollectKey},
      {P::Interacted, RoomType::SoulBath, Encounter::BronzeChest, 0, Kind::CollectKey},
      {P::Interacted, RoomType::ArcaneSplintersCave, Encounter::MageSkeleton, 0, Kind::CollectKey},
      {P::Interacted, RoomType::Unknown, Encounter::Monster, 0, Kind::LeaveRoom},
      {P::Interacted, RoomType::Armory, Encounter::BronzeChest, 0, Kind::ForcedContinue},
      {P::Special, RoomType::Encounter, Encounter::WarriorSkeleton, 0, Kind::CollectKey},
      {P::Special, RoomType::Encounter, Encounter::MageSkeleton, 0, Kind::CollectKey},
      {P::Special, RoomType::Encounter, Encounter::MimicChest, 0, Kind::CollectKey},
      {P::Special, RoomType::Encounter, Encounter::Barrel, 0, Kind::ForcedContinue},
      {P::Special, RoomType::Generic, Encounter::MageSkeleton, 0, Kind::ForcedContinue},
      {P::Special, RoomType::RockPaperScissors, Encounter::BronzeChest, 0, Kind::PlayRPC},
      {P::Finished, RoomType::Unknown, Encounter::Monster, 0, Kind::LeaveRoom},
  };
  // All cases share one forced-continue counter, and more than two of them expect a forced
  // continue. So those given for rooms do not use up the limit that applies to unreadable states.
  for (const Case& c : cases) {
    const auto got = kind_of(room(c.phase, c.typ, c.enc), c.repeats);
    EXPECT_EQ(got, c.want) << gs::variant_name(c.phase) << " " << gs::variant_name(c.typ) << " "
                           << static_cast<int>(c.enc) << " repeats " << c.repeats;
  }
  EXPECT_EQ(choose(room(P::Special, RoomType::RockPaperScissors)).action->choice, gs::RpsChoice::Rock);
}

// Each purchase has its own switch, and the keys in hand work in opposite directions: a blessing
// has to be affordable, while a curse is refused as long as keys are held.
TEST_F(LdDecisions, MerchantsSellOnlyWhatTheSettingsAndKeysAllow) {
  // The last value of an offer is its number of keys, 1 here and 4 for the curse below, and the
  // action carries it on unchanged.
  gs::MerchantOffer lockpick{gs::DungeonEffectType::LockPick, 1, 10, 1};
  gs::MerchantOffer hangover{gs::DungeonEffectType::GoldRushHangover, 1, 10, 4};
  // Both shops see the same list, so each has to pick out the offer of its own kind instead of
  // taking the first one.
  run().merchant_offers = {lockpick, hangover};
  run().keys = 3;
  // With 3 keys and a price of 1, 2 remain, which still covers the 1 key to be kept.
  settings.legendary_dungeon_keep_keys = 1;
  auto bought = choose(room(gs::RoomStatus::Entered, RoomType::KeyMasterShop)).action;
  ASSERT_TRUE(bought);
  EXPECT_EQ(bought->kind, Kind::BuyBlessing);
  EXPECT_EQ(bought->effect, gs::DungeonEffectType::LockPick);
  EXPECT_EQ(bought->keys, 1u);
  settings.legendary_dungeon_buy_blessings = false;
  EXPECT_EQ(kind_of(room(gs::RoomStatus::Entered, RoomType::KeyMasterShop)), Kind::LeaveRoom);

  settings.legendary_dungeon_buy_curses = true;
  EXPECT_EQ(kind_of(room(gs::RoomStatus::Entered, RoomType::KeyToFailureShop)), Kind::LeaveRoom)
      << "keys in hand: no curse";
  // With no keys the curse for 4 is taken, so its key count is not compared with the keys in hand
  // the way a blessing's price is.
  run().keys = 0;
  auto curse = choose(room(gs::RoomStatus::Entered, RoomType::KeyToFailureShop)).action;
  ASSERT_TRUE(curse);
  EXPECT_EQ(curse->kind, Kind::BuyCurse);
  EXPECT_EQ(curse->effect, gs::DungeonEffectType::GoldRushHangover);
  EXPECT_EQ(curse->keys, 4u);
  settings.legendary_dungeon_buy_curses = false;
  EXPECT_EQ(kind_of(room(gs::RoomStatus::Entered, RoomType::KeyToFailureShop)), Kind::LeaveRoom);
}

TEST_F(LdDecisions, TheFloorsNeed) {
  // The need starts again after every 25 floors: 26 asks for the same as 1, and 49 for the same as
  // 24. Within a block it falls from 70 to 24 over 23 floors, on average 2 per floor, and reaches
  // 22 on the block's last floor. Floor 0 gets the same value as a multiple of 25.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 22},  {1, 70},  {24, 24}, {25, 22},
                                                           {26, 70}, {49, 24}, {50, 22}};
  for (auto [floor, need] : cases)
    EXPECT_EQ(floor_need(floor), need) << floor;
}

TEST_F(LdDecisions, TheMonsterDecisionUnderEachPolicyAndPhase) {
  using P = gs::RoomStatus;
  // Each phase needs its own encounter to reach the monster decision. After the interaction a
  // `MageSkeleton` does, as the room table shows.
  auto decide = [&](P phase) {
    return kind_of(
        room(phase, RoomType::Generic, phase == P::Entered ? Encounter::Monster : Encounter::MageSkeleton));
  };
  settings.legendary_dungeon_escape_hp_percent = 25;  // threshold 250 of 1000
  settings.legendary_dungeon_keep_keys = 1;

  // Climbing off: the threshold alone, in both phases.
  settings.legendary_dungeon_climb = false;
  // One point above the threshold fights and the threshold itself flees, so the comparison is
  // strict.
  run().current_hp = 251;
  EXPECT_EQ(decide(P::Entered), Kind::FightMonster);
  EXPECT_EQ(decide(P::Interacted), Kind::FightMonster);
  run().current_hp = 250;
  EXPECT_EQ(decide(P::Entered), Kind::EscapeMonster);
  EXPECT_EQ(decide(P::Interacted), Kind::EscapeMonster);

  // Climbing by the simple rule: the floor's need of the share less 14, and on entering a key reserve.
  settings.legendary_dungeon_climb = true;
  settings.legendary_dungeon_rechner = false;
  run().current_floor = 25;  // need 22
  run().current_hp = 360;    // 36 - 14 = 22
  run().keys = 3;            // below 1 + 3
  EXPECT_EQ(decide(P::Entered), Kind::FightMonster);
  EXPECT_EQ(decide(P::Interacted), Kind::FightMonster);
  // 4 keys are no longer below the reserve of 1 + 3. That stops the fight on entering, but after
  // the interaction the keys are not considered.
  run().keys = 4;
  EXPECT_EQ(decide(P::Entered), Kind::EscapeMonster) << "keys enough: no fight for keys";
  EXPECT_EQ(decide(P::Interacted), Kind::FightMonster);
  // Having no keys speaks for fighting, so the escape below must come from the health: 35 less 14
  // is 21, one short of the 22 needed.
  run().keys = 0;
  run().current_hp = 350;
  EXPECT_EQ(decide(P::Entered), Kind::EscapeMonster);
  EXPECT_EQ(decide(P::Interacted), Kind::EscapeMonster);
  run().current_floor = 26;  // need 70
  // 84 less 14 gives exactly the 70 needed, and 83 further down gives 69. Meeting the need exactly
  // is enough.
  run().current_hp = 840;
  EXPECT_EQ(decide(P::Entered), Kind::FightMonster);
  run().current_hp = 830;
  EXPECT_EQ(decide(P::Entered), Kind::EscapeMonster);
  EXPECT_EQ(kind_of(room(P::Entered, RoomType::BossRoom, Encounter::Monster)), Kind::FightMonster)
      << "no escape from a boss room";

  // Climbing by the calculator: its verdict on entering, its margins after the interaction.
  settings.legendary_dungeon_rechner = true;
  // All three health values lie above the threshold of 250, so the calculator is asked each time.
  for (std::int64_t hp : {260, 500, 900}) {
    for (std::uint32_t floor : {3u, 24u, 60u}) {
      run().current_hp = hp;
      run().current_floor = floor;
      // The expected results come from the calculator itself and not from fixed numbers. This
      // checks how its estimate is used and keeps holding when its values change.
      const LdEstimate e = calculate(run(), settings);
      const double p = static_cast<double>(e.hp) * 100.0 / static_cast<double>(e.max_hp);
      const bool entered = fight_or_flee(e).fight;
      // With enough health for the boss, the worst fight must still leave that much; otherwise it
      // must leave more than an escape would cost. Given 50 per cent and a `to_boss` of 40, a
      // worst loss of 8 leaves 42 and fights, while 12 leaves 38 and flees.
      const bool interacted =
          p >= e.to_boss ? p - e.fight_worst >= e.to_boss : p - e.fight_worst > e.escape_damage;
      EXPECT_EQ(decide(P::Entered), entered ? Kind::FightMonster : Kind::EscapeMonster) << hp << " " << floor;
      EXPECT_EQ(decide(P::Interacted), interacted ? Kind::FightMonster : Kind::EscapeMonster)
          << hp << " " << floor;
    }
  }
  run().current_hp = 250;
  EXPECT_EQ(decide(P::Entered), Kind::EscapeMonster) << "at the threshold the calculator is not asked";
  EXPECT_EQ(decide(P::Interacted), Kind::EscapeMonster);
  EXPECT_EQ(kind_of(room(P::Interacted, RoomType::FinalBossRoom, Encounter::MimicChest)), Kind::FightMonster);
}

// The first half checks which door wins and with what scores, the second how two picks in a row
// fill the ledger.
TEST_F(LdDecisions, DoorTiesAndTheLedgerRowClosedAtTheNextPick) {
  settings.legendary_dungeon_climb = false;
  settings.legendary_dungeon_take_cursed = true;
  auto door = [](gs::DoorType t, bool trapped = false) {
    gs::Door d;
    d.typ = t;
    if (trapped) d.trap = gs::TrapType::BearTrap;
    return d;
  };
  using D = gs::DoorType;
  // `a` is the left door at position 0 and `b` the right one at position 1. An empty score means
  // the door was not rated at all, which is different from a bad rating.
  struct Case {
    gs::Door a, b;
    std::uint64_t want;
    std::optional<std::int32_t> score_a, score_b;
  };
  // In the third case the left door is taken at -14, because a blocked door without a score cannot
  // beat a rated one, however low.
  const Case cases[] = {
      {door(D::OpenDoor), door(D::OpenDoor), 0, 30, 30},           // a tie keeps the left door
      {door(D::Blocked), door(D::OpenDoor), 1, std::nullopt, 30},  // an unscored left door
      {door(D::CursedDoor, true), door(D::Blocked), 0, -14, std::nullopt},
      {door(D::CursedDoor, true), door(D::Wheel, true), 1, -14, 5},  // a negative left score counts as -1
      {door(D::KeyMasterShop), door(D::GoldenDoor), 0, 70, 60},
  };
  // Scores leave the decision through the trace fields alone, so they can be checked here just
  // with the trace on.
  settings.legendary_dungeon_trace = true;
  for (const Case& c : cases) {
    run().doors = {c.a, c.b};
    auto d = choose(of(Status::Kind::DoorSelect));
    ASSERT_TRUE(d.action);
    EXPECT_EQ(d.action->kind, Kind::PickDoor);
    EXPECT_EQ(d.action->pos, c.want) << gs::variant_name(c.a.typ) << " " << gs::variant_name(c.b.typ);
    // Position and door type travel separately in the action, so both have to belong to the same
    // door.
    EXPECT_EQ(d.action->door, c.want == 0 ? c.a.typ : c.b.typ);
    ASSERT_TRUE(d.decision);
    EXPECT_EQ(d.decision->taken, c.want);
    EXPECT_EQ(d.decision->scores[0], c.score_a);
    EXPECT_EQ(d.decision->scores[1], c.score_b);
    EXPECT_EQ(d.decision->taste, taste_of(settings));
    ASSERT_TRUE(d.doors);
    EXPECT_EQ((*d.doors)[0].typ, gs::variant_name(c.a.typ));
  }

  // The ledger: the choice only gives the row; each pick recorded closes the row before it by the
  // difference it made.
  models::dungeon_run::reset_cache_for_tests();
  // Cache and files are two copies of the ledger. If either stayed, old rows could come back and
  // the counts below would be wrong.
  std::filesystem::remove_all(home / "korva-sf" / "dungeon-runs");
  EXPECT_TRUE(models::dungeon_run::load(kKey).empty());
  // The trap sits on the right door while the left one is taken, so the row must say untrapped: it
  // describes the chosen door.
  run().doors = {door(D::OpenDoor), door(D::MysteryDoor, true)};
  run().current_hp = 900;
  run().keys = 2;
  run().current_floor = 3;
  run().stats.items_found = 4;
  auto first = choose(of(Status::Kind::DoorSelect));
  EXPECT_TRUE(models::dungeon_run::load(kKey).empty()) << "nothing is written before the pick is sent";
  ASSERT_TRUE(first.door_row);
  record_door_pick(kKey, *first.door_row);
  // These values have to change before the second choice, since its row carries the figures that
  // close the first: 80 less 90 gives -10, 1 less 2 gives -1, and 5 less 3 gives 2.
  run().current_hp = 800;
  run().keys = 1;
  run().current_floor = 5;
  auto second = choose(of(Status::Kind::DoorSelect));
  ASSERT_TRUE(second.door_row);
  record_door_pick(kKey, *second.door_row);
  models::dungeon_run::reset_cache_for_tests();  // read back from the file
  const auto rows = models::dungeon_run::load(kKey);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].offered, (std::array<std::string, 2>{"OpenDoor", "MysteryDoor"}));
  EXPECT_EQ(rows[0].taken, 0u);
  EXPECT_FALSE(rows[0].trapped);
  EXPECT_EQ(rows[0].hp_share, 90u);
  // This is the count at the moment of the pick and not a difference like the three changes below.
  EXPECT_EQ(rows[0].items_found, 4u);
  EXPECT_EQ(rows[0].died, false);
  EXPECT_EQ(rows[0].hp_change, -10);
  EXPECT_EQ(rows[0].keys_change, -1);
  EXPECT_EQ(rows[0].floors_gained, 2);
  // The newest row has nothing after it to be measured against, so it stays open until the next
  // pick, the end of the event or a new run.
  EXPECT_FALSE(rows[1].closed());
  EXPECT_EQ(rows[1].floor, 5u);

  settings.legendary_dungeon_trace = false;
  auto quiet = choose(of(Status::Kind::DoorSelect));
  EXPECT_FALSE(quiet.decision);
  EXPECT_FALSE(quiet.doors);
}

// Starts from a state in which a revive is allowed and then breaks the conditions. The clock
// stands still throughout, yet revives are still offered after earlier calls, so the healing
// throttle does not hold them back.
TEST_F(LdDecisions, RevivesFollowTheirConditionsAndRecordNothingAtTheChoice) {
  settings.legendary_dungeon_reentry_percent = 90;
  settings.use_mushrooms_legendary = true;
  // A budget of 0 means no cap, which the log line below spells out, and not that nothing may be
  // spent.
  settings.legendary_dungeon_revive_mushroom_budget = 0;
  run().heal_quarter_cost = 10;
  {
    LogCapture logs;
    // A purchase adds 20 per cent. From 79 that makes 99 and fits, while from 81 further down it
    // would make 101 and waste part of what was paid.
    auto d = choose(healing(79));
    ASSERT_TRUE(d.action);
    EXPECT_EQ(d.action->kind, Kind::BuyLife);
    EXPECT_EQ(d.action->mushrooms, 10u);
    EXPECT_EQ(d.action->theme, gs::LegendaryDungeonTheme::VileVacation);
    EXPECT_FALSE(d.early_reentry);
    EXPECT_TRUE(logs.contains("LD: healing with mushrooms (cost=10, 0 of no cap used this run)"));
  }
  // A decision may still fail when it is sent, so counting it here would charge the budget for
  // life that was not bought.
  EXPECT_EQ(revive_mushrooms_used(kKey), 0u) << "recorded only once the purchase went through";
  EXPECT_EQ(bought_life(kKey), 0u);

  {
    LogCapture logs;
    EXPECT_EQ(kind_of(healing(81)), std::nullopt);
    EXPECT_EQ(logs.messages(kDecisionsTarget, Level::Debug),
              Strings{"LD: healing, waiting for natural recovery (revive not permitted)"});
  }
  settings.legendary_dungeon_revive_mushroom_budget = 30;
  add_revive_mushrooms(kKey, 25);
  EXPECT_EQ(kind_of(healing(50)), std::nullopt) << "25 + 10 is past 30";
  // 25 spent plus 10 is exactly 35, so a purchase may use up the budget completely.
  settings.legendary_dungeon_revive_mushroom_budget = 35;
  {
    LogCapture logs;
    EXPECT_EQ(kind_of(healing(50)), Kind::BuyLife);
    EXPECT_TRUE(logs.contains("LD: healing with mushrooms (cost=10, 25 of 35 used this run)"));
  }

  // Each entry breaks one condition of the purchase that just succeeded. For the reserve, 100 less
  // 10 leaves 90, which is below 95. The first entry changes nothing itself; its condition is set
  // through the argument of `healing`.
  const std::vector<std::pair<const char*, std::function<void()>>> refusals = {
      {"not started", [] {}},
      {"no cost", [&] { run().heal_quarter_cost = 0; }},
      {"mushrooms off", [&] { settings.use_mushrooms_legendary = false; }},
      {"below the reserve", [&] { settings.min_mushrooms = 95; }},
      {"no theme", [&] { st.legendary_dungeon.theme.reset(); }},
  };
  for (const auto& [what, change] : refusals) {
    // State and settings are both put back after each entry, so that a refusal can be traced to a
    // single condition.
    const gs::GameState saved_state = st;
    const config::BotConfig saved = settings;
    change();
    // The text "not started" is compared here and switches the started flag, so renaming that
    // entry would disable its case.
    EXPECT_EQ(kind_of(healing(50, std::string_view(what) != "not started")), std::nullopt) << what;
    settings = saved;
    st = saved_state;
  }
}

TEST_F(LdDecisions, ReentryTargets) {
  // With mushrooms on, a low share could lead to buying life instead of the waiting these cases
  // expect.
  settings.use_mushrooms_legendary = false;
  // A `setting` of 0 leaves the target to the calculator. An empty `ends_in` puts the event's end
  // 3000 minutes away, and `early` is checked just for cases that enter.
  struct Case {
    const char* what;
    std::uint8_t setting;
    bool refused;
    std::optional<minutes> ends_in;
    std::uint8_t share;
    bool enters, early;
  };
  const std::uint8_t learned = reentry_target(run());
  // The bounds keep the cases meaningful. Above 2, a share of 1 lies below the target and `learned
  // - 1` is still a real share; below 100, entering at the target counts as early.
  ASSERT_GT(learned, 2);
  ASSERT_LT(learned, 100);
  // A refusal outranks the setting: 90 per cent waits although 50 was asked for. An event ending
  // in 30 minutes lets even 1 per cent enter, while at 45 minutes the normal target still applies.
  const Case cases[] = {
      {"the setting", 60, false, std::nullopt, 60, true, true},
      {"below the setting", 60, false, std::nullopt, 59, false, false},
      {"120 means 100", 120, false, std::nullopt, 99, false, false},
      {"120 at full health", 120, false, std::nullopt, 100, true, false},
      {"refused before", 50, true, std::nullopt, 90, false, false},
      {"refused, full", 50, true, std::nullopt, 100, true, false},
      {"ends in 30 minutes", 0, false, minutes(30), 1, true, true},
      {"ends in 45 minutes", 0, false, minutes(45), 1, learned <= 1, true},
      {"calculator", 0, false, std::nullopt, learned, true, true},
      {"below the calculator", 0, false, std::nullopt, static_cast<std::uint8_t>(learned - 1), false, false},
  };
  for (const Case& c : cases) {
    // This clears the throttle, without which the later cases would not be evaluated, and the
    // refusal of an earlier case. It has to come before `refuse_early_reentry`, or it would wipe
    // out the refusal just made.
    bot::module::forget_all_memories_for_tests();
    settings.legendary_dungeon_reentry_percent = c.setting;
    if (c.refused) refuse_early_reentry(kKey);
    st.legendary_dungeon.end = clock.local() + (c.ends_in ? *c.ends_in : minutes(3000));
    auto d = choose(healing(c.share));
    EXPECT_EQ(d.action.has_value(), c.enters) << c.what;
    if (!d.action) continue;
    EXPECT_EQ(d.action->kind, Kind::Enter) << c.what;
    EXPECT_EQ(d.early_reentry, c.early) << c.what;
  }
}

TEST_F(LdDecisions, BoughtLifeCountsTowardsTheShareAndReentryClosesTheDeadRun) {
  settings.use_mushrooms_legendary = false;
  settings.legendary_dungeon_reentry_percent = 80;
  models::dungeon_run::Choice open;
  open.hp_share = 35;
  models::dungeon_run::append(kKey, {open});
  // One purchase counts as 20 per cent, so the 60 healed below become a share of 80 and just reach
  // the target.
  add_bought_life(kKey);
  add_revive_mushrooms(kKey, 10);
  LogCapture logs;
  auto d = choose(healing(60));
  ASSERT_TRUE(d.action);
  EXPECT_EQ(d.action->kind, Kind::Enter);
  EXPECT_TRUE(d.early_reentry);
  EXPECT_EQ(d.healing_share, 80);
  // The order matters too: first the progress, then the reason for entering early, then the start
  // of the new run.
  EXPECT_EQ(
      logs.messages(kDecisionsTarget, Level::Info),
      (Strings{
          "LD: the run is healing, 80 per cent recovered. Healing runs at a hundred per cent a day, so the next run starts once it is full. Reviving with mushrooms is off unless you switch it on.",
          "LD: 80 % geheilt, Ziel 80 % erreicht: wieder hinein, ohne auf 100 % zu warten.",
          "LD: der alte Lauf ist ausgeheilt und kommt nicht zurueck — es wird ein neuer begonnen (VileVacation)."}));
  const auto rows = models::dungeon_run::load(kKey);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].died, true);
  // A run that died loses all it had at its last pick, so a share of 35 closes with -35.
  EXPECT_EQ(rows[0].hp_change, -35);
  // Spend and bought life belong to the run that is over. If they carried on, the next run would
  // begin with part of its budget gone and a healing share that is too high.
  EXPECT_EQ(revive_mushrooms_used(kKey), 0u);
  EXPECT_EQ(bought_life(kKey), 0u);
}

TEST_F(LdDecisions, TheHealingLogAndTheThrottle) {
  settings.use_mushrooms_legendary = false;
  settings.legendary_dungeon_reentry_percent = 90;
  settings.legendary_dungeon_trace = true;
  LogCapture logs;
  auto first = choose(healing(40));
  EXPECT_TRUE(first.healing_due);
  EXPECT_FALSE(first.action);
  ASSERT_TRUE(first.healing);
  EXPECT_EQ(first.healing->percent, 40);
  EXPECT_EQ(first.healing->started, "2026-12-15T00:30:00+00:00");
  // 49 and 59 are each nine points past the last share logged and stay silent, while 50 is ten
  // past 40 and gets its line.
  choose(healing(49));
  choose(healing(50));
  choose(healing(59));
  // 95 is past the target of 90, but the evaluation ran moments ago, so there is no re-entry yet.
  // The progress line still appears, as logging does not wait for the throttle.
  auto full = choose(healing(95));
  EXPECT_FALSE(full.healing_due) << "within 900 s of the due one";
  EXPECT_FALSE(full.action);
  const auto lines = logs.messages(kDecisionsTarget, Level::Info);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("LD: the run is healing, 40 per cent recovered."));
  EXPECT_TRUE(lines[1].starts_with("LD: the run is healing, 50 per cent recovered."));
  EXPECT_TRUE(lines[2].starts_with("LD: the run is healing, 95 per cent recovered."));

  // 899 seconds are one short of the 900. The calls in between do not restart the wait, or the
  // next second would not make it due.
  clock.advance(seconds(899));
  EXPECT_FALSE(choose(healing(95)).action);
  clock.advance(seconds(1));
  auto due = choose(healing(95));
  EXPECT_TRUE(due.healing_due);
  ASSERT_TRUE(due.action);
  EXPECT_EQ(due.action->kind, Kind::Enter);

  // Not started: no share in the snapshot and no healing line.
  bot::module::forget_all_memories_for_tests();
  LogCapture quiet;
  // A healing that has not started leaves the percentage empty instead of 0, so the trace can tell
  // it from one that has just begun.
  auto unstarted = choose(healing(0, false));
  ASSERT_TRUE(unstarted.healing);
  EXPECT_FALSE(unstarted.healing->percent);
  EXPECT_TRUE(quiet.messages(kDecisionsTarget, Level::Info).empty());
}

TEST_F(LdDecisions, AHealedRunWithoutAThemeOrPastTheEventWaits) {
  settings.use_mushrooms_legendary = false;
  // A share of 100 meets this target, so what holds the run back in these cases is the theme or
  // the event's end.
  settings.legendary_dungeon_reentry_percent = 100;
  struct Case {
    const char* what;
    std::function<void()> change;
    Level level;
    std::string line;
  };
  const Case cases[] = {
      {"no theme", [&] { st.legendary_dungeon.theme.reset(); }, Level::Info,
       "LD: ausgeheilt, aber das Spiel hat kein Thema fuer dieses Event genannt. Ohne Thema kein neuer Lauf."},
      {"unknown theme", [&] { st.legendary_dungeon.theme = gs::LegendaryDungeonTheme::Unknown; }, Level::Warn,
       "LD: ausgeheilt, aber das Thema dieses Events kennt dieser Build nicht. Ein geratenes Thema waere ein geratener Lauf."},
      {"event over", [&] { st.legendary_dungeon.end = clock.local() - minutes(10); }, Level::Info,
       "LD: ausgeheilt, aber das Event nimmt seit 15.12. 10:20 keine neuen Laeufe mehr an."},
  };
  // Each case needs fresh memories, since the throttle of the one before would suppress its
  // evaluation and with it the expected line.
  for (const Case& c : cases) {
    bot::module::forget_all_memories_for_tests();
    const gs::GameState saved = st;
    c.change();
    LogCapture logs;
    EXPECT_FALSE(choose(healing(100)).action) << c.what;
    EXPECT_TRUE(logs.contains(c.line)) << c.what;
    // The level is checked by counting warnings: the unknown theme gives one, and the other two
    // cases give none.
    EXPECT_EQ(logs.messages(kDecisionsTarget, Level::Warn).size(), c.level == Level::Warn ? 1u : 0u)
        << c.what;
    st = saved;
  }
}

TEST_F(LdDecisions, AFoundItemGoesToTheFirstEmptyBagSlot) {
  gs::Item found = gs::placeholder_item();
  found.price = 77;
  run().pending_items = {found};
  // `filled` slots are occupied from the front and `size` is the whole bag, so the first free slot
  // has the index `filled`, if there is one.
  struct Case {
    std::size_t filled;
    std::size_t size;
    gs::PlayerItemPlace place;
    std::uint64_t pos;
  };
  // The first five slots form the main inventory, and later ones count from 0 again in the
  // extended one: with 7 filled, the item goes to extended position 2. A full bag falls back to
  // extended position 0, even when the bag has just five slots.
  const Case cases[] = {
      {0, 5, gs::PlayerItemPlace::MainInventory, 0},       {2, 5, gs::PlayerItemPlace::MainInventory, 2},
      {5, 10, gs::PlayerItemPlace::ExtendedInventory, 0},  {7, 10, gs::PlayerItemPlace::ExtendedInventory, 2},
      {10, 10, gs::PlayerItemPlace::ExtendedInventory, 0}, {5, 5, gs::PlayerItemPlace::ExtendedInventory, 0},
  };
  for (const Case& c : cases) {
    // Empties every slot as well as setting the size, so items from the case before do not stay in
    // the bag.
    st.character.inventory.assign(c.size, std::nullopt);
    for (std::size_t i = 0; i < c.filled; ++i)
      st.character.inventory[i] = gs::placeholder_item();
    auto a = choose(of(Status::Kind::TakeItem)).action;
    ASSERT_TRUE(a);
    EXPECT_EQ(a->to.place, c.place) << c.filled << "/" << c.size;
    EXPECT_EQ(a->to.position, c.pos) << c.filled << "/" << c.size;
    // The command names the item by its identity as well as by its target slot, so the identity
    // must be that of the pending item.
    EXPECT_EQ(a->item, found.command_ident());
  }
}

}  // namespace
}  // namespace korva_sf_lib::bot::legendary_dungeon
