// The fake game behind the loopback game server, through the real session: its answers make a game state
// that moves as the commands say, it keeps each account's character across logins, and its faults reach
// the client as the faults they stand for.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/protocol/protocol.h"
#include "core/session/session.h"
#include "testing/fake_game_server.h"
#include "testing/log_capture.h"

namespace korva_testing {
namespace {

namespace core = korva_sf_core;
using core::command::Command;

class FakeGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::protocol::reset_learned_protocols();
    core::session::set_pause_for_testing([](std::chrono::milliseconds) {});
  }
  void TearDown() override {
    server_.stop();
    core::session::set_pause_for_testing(nullptr);
    core::protocol::reset_learned_protocols();
  }
  // These tests play the controller: what they send asks no mushroom gate.
  const core::session::UserOrder ordered_;
  void serve(FakeGame& game) {
    server_.set_handler([&game](const RawRequest& r) { return game.answer(r); });
    server_.start();
  }
  core::Session session(const std::string& user) {
    return core::Session(
        *core::protocol::Url::parse(server_.base_url()), core::RegularCredentials{user, std::string(40, 'a')},
        {}, core::http_client::build({}, {std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)}));
  }

  FakeGameServer server_;
};

TEST_F(FakeGameTest, QuestsBeerAndTheArenaMoveTheStateAndTheCharacterOutlivesALogin) {
  FakeGame::Options options;
  options.speed = 1500;  // a quest is over within a second, a game day takes a minute
  FakeGame game(options);
  serve(game);
  core::Session s = session("Hero");
  auto state = core::session::send_command(s, core::command::Update{});
  ASSERT_TRUE(state) << state.error().to_string();
  const auto& before = **state;
  EXPECT_EQ(before.character.name, "Hero");
  EXPECT_EQ(before.character.level, 10);
  const std::uint32_t thirst = before.tavern.thirst_for_adventure_sec;
  const std::uint64_t silver = before.character.silver;
  const std::uint32_t quest_silver = before.tavern.quests[0].base_silver;
  ASSERT_GT(thirst, before.tavern.quests[0].base_length);

  auto started = core::session::send_command(s, core::command::StartQuest{0, false});
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_EQ((*started)->tavern.thirst_for_adventure_sec, thirst - before.tavern.quests[0].base_length);
  // A second quest while one runs is refused as the game refuses it.
  auto again = core::session::send_command(s, core::command::StartQuest{1, false});
  ASSERT_FALSE(again);
  EXPECT_TRUE(core::session::is_soft_refusal(again.error())) << again.error().to_string();
  game.advance(std::chrono::seconds(2));  // past the quest's end
  auto finished = core::session::send_command(s, core::command::FinishQuest{std::nullopt});
  ASSERT_TRUE(finished) << finished.error().to_string();
  EXPECT_EQ((*finished)->character.silver, silver + quest_silver);

  auto beer = core::session::send_command(s, core::command::BuyBeer{});
  ASSERT_TRUE(beer) << beer.error().to_string();
  EXPECT_EQ((*beer)->tavern.beer_drunk, 1);
  EXPECT_EQ((*beer)->character.mushrooms, 29u);

  auto fight = core::session::send_command(s, core::command::Fight{"Rival100001", false});
  ASSERT_TRUE(fight) << fight.error().to_string();
  ASSERT_TRUE((*fight)->last_fight.has_value());
  EXPECT_TRUE((*fight)->last_fight->has_result);

  // Another session of the same account finds the same character; another account its own.
  core::Session again_hero = session("Hero");
  auto same = core::session::send_command(again_hero, core::command::Update{});
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)->character.silver, (*fight)->character.silver);
  EXPECT_EQ((*same)->tavern.beer_drunk, 1);
  core::Session other = session("Other");
  auto fresh = core::session::send_command(other, core::command::Update{});
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)->tavern.beer_drunk, 0);
  // The first session's id was replaced by the second login.
  auto stale = core::session::send_command(s, core::command::Update{});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(core::session::is_session_lost(stale.error()));
  EXPECT_EQ(game.tally().logins, 3u);
}

TEST_F(FakeGameTest, TheRefusingGameAnswersOnlyTheLoginAndThePollAndCountsEachName) {
  FakeGame::Options options;
  options.refuse_actions = true;
  FakeGame game(options);
  serve(game);
  core::Session s = session("Hero");
  ASSERT_TRUE(core::session::send_command(s, core::command::Update{}));
  std::vector<std::string> refusals;
  for (int i = 0; i < 6; ++i) {
    auto beer = core::session::send_command(s, core::command::BuyBeer{});
    ASSERT_FALSE(beer);
    refusals.push_back(beer.error().to_string());
  }
  const std::string srv = "Server responded with error: ";
  EXPECT_EQ(refusals, (std::vector<std::string>{srv + "not possible right now", srv + "not enough wood",
                                                srv + "cannot do this right now", srv + "need more silver",
                                                srv + "not unlocked", srv + "not possible right now"}));
  EXPECT_FALSE(core::session::send_command(s, core::command::StartQuest{0, false}));
  ASSERT_TRUE(core::session::send_command(s, core::command::Update{}));
  const auto counts = game.tally().commands_by_account.at("Hero");
  EXPECT_EQ(counts,
            (std::map<std::string, std::uint64_t>{
                {"AccountLogin", 1}, {"Poll", 2}, {"PlayerBeerBuy", 6}, {"PlayerAdventureStart", 1}}));
}

// Each scheduled fault on the first command after the login, as the client sees it; the character is
// answered properly again afterwards, which the tally counts as survived.
TEST_F(FakeGameTest, ScheduledFaultsReachTheClientAsWhatTheyStandFor) {
  using Kind = core::CoreError::Kind;
  struct Case {
    Fault fault;
    std::optional<Kind> error;  // none: the command succeeds
    bool may_pass = false;      // libcurl sends a request again when its kept-alive connection was reset
  };
  const Case cases[] = {
      {Fault::Stall, Kind::ConnectionFailed},
      {Fault::Reset, Kind::ConnectionFailed, true},
      {Fault::ServerError, Kind::ConnectionFailed},
      {Fault::NotFound, Kind::ConnectionFailed},
      {Fault::Empty, Kind::EmptyResponse},
      {Fault::Garbage, Kind::ParseFailed},
      {Fault::SessionLost, Kind::ServerError},
      {Fault::Refusal, Kind::ServerError},
      {Fault::Trickle, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fault_name(c.fault)));
    core::protocol::reset_learned_protocols();
    FakeGame::Options options;
    options.faults.at[2] = c.fault;  // request 1 is the login
    options.faults.stall = std::chrono::milliseconds(3000);
    options.faults.trickle_pause = std::chrono::milliseconds(1);
    FakeGame game(options);
    FakeGameServer server;
    server.set_handler([&game](const RawRequest& r) { return game.answer(r); });
    server.start();
    core::Session s(
        *core::protocol::Url::parse(server.base_url()),
        core::RegularCredentials{"Hero", std::string(40, 'a')}, {},
        core::http_client::build({}, {std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)}));
    auto first = core::session::send_command(s, core::command::Update{});
    if (c.may_pass && first) {
      EXPECT_EQ((*first)->character.name, "Hero");
    } else if (c.error) {
      ASSERT_FALSE(first);
      EXPECT_TRUE(first.error().is(*c.error)) << first.error().to_string();
      if (c.fault == Fault::SessionLost) {
        EXPECT_TRUE(core::session::is_session_lost(first.error()));
      }
      if (c.fault == Fault::Refusal) {
        EXPECT_TRUE(core::session::is_soft_refusal(first.error()));
      }
    } else {
      ASSERT_TRUE(first) << first.error().to_string();
      EXPECT_EQ((*first)->character.name, "Hero");
    }
    // Whatever the fault did to the session, the next command gets through (logging in again if needed).
    auto next = core::session::send_command(s, core::command::Update{});
    ASSERT_TRUE(next) << next.error().to_string();
    const auto tally = game.tally();
    EXPECT_EQ(tally.faults[static_cast<std::size_t>(c.fault)], 1u);
    EXPECT_EQ(tally.survived, 1u);
    server.stop();
  }
}

// The same seed gives the same faults for the same requests; another seed other ones.
TEST_F(FakeGameTest, RandomFaultsFollowTheSeed) {
  auto faults_of = [&](std::uint64_t seed) {
    FakeGame::Options options;
    options.faults.seed = seed;
    options.faults.rate = 0.5;
    FakeGame game(options);
    RawRequest login;
    login.path = "/cmd.php";
    login.target = "/cmd.php?req=AccountLogin&params=" + std::string("SGVybw");  // "Hero"
    RawRequest poll;
    poll.path = "/cmd.php";
    poll.target = "/cmd.php?req=Poll&params=";
    std::vector<int> seen;
    // A login again may meet a fault itself; it is repeated until it hands out a session.
    auto log_in = [&] {
      for (int tries = 0; tries < 50; ++tries) {
        FakeAnswer a = game.answer(login);
        if (a.body.starts_with("sessionid:")) {
          poll.headers = {{"pg-session", a.body.substr(10, 32)}};
          return;
        }
        seen.push_back(-1);
      }
    };
    log_in();
    for (int i = 0; i < 40; ++i) {
      FakeAnswer a = game.answer(poll);
      seen.push_back(a.stall ? 1 : a.reset ? 2 : a.status != 200 ? 3 : a.trickle.count() > 0 ? 4 : 0);
      if (a.body.starts_with("Error:s") || a.body.starts_with("Error:not logged")) log_in();
    }
    return std::make_pair(seen, game.tally().faults);
  };
  EXPECT_EQ(faults_of(7), faults_of(7));
  EXPECT_NE(faults_of(7).second, faults_of(8).second);
  std::uint64_t total = 0;
  for (auto n : faults_of(7).second)
    total += n;
  EXPECT_GT(total, 5u);
  EXPECT_LT(total, 35u);
}

// ---- the activities past the tavern and the arena ----

namespace gs = core::gamestate;
namespace cmd = core::command;

class FakeGameActivityTest : public FakeGameTest {
 protected:
  // A game where a game hour takes 2.4 s of the clock and a game day about a minute.
  void SetUp() override {
    FakeGameTest::SetUp();
    FakeGame::Options options;
    options.speed = 1500;
    options.start_level = 30;  // past the level the fortress opens at
    game_ = std::make_unique<FakeGame>(options);
    serve(*game_);
    session_.emplace(session("Hero"));
    log_.emplace("warn");
  }
  // Every answer of a test read without a warning or an error from the game state's readers, whose
  // lines would show a layout the game does not send.
  void TearDown() override {
    for (const auto& line : log_->lines())
      ADD_FAILURE() << line.target << ": " << line.message;
    log_.reset();
    FakeGameTest::TearDown();
  }
  // A copy: the session keeps one state and the next command changes it.
  gs::GameState send(const Command& c) {
    auto state = core::session::send_command(*session_, c);
    EXPECT_TRUE(state) << state.error().to_string();
    if (!state) throw std::runtime_error("command failed");
    return **state;
  }
  // The game's refusal of a command, which the client takes as an ordinary one.
  std::string refused(const Command& c) {
    auto state = core::session::send_command(*session_, c);
    if (state) return "accepted";
    EXPECT_TRUE(core::session::is_soft_refusal(state.error())) << state.error().to_string();
    return state.error().to_string();
  }
  bool last_fight_won(const gs::GameState& s) {
    EXPECT_TRUE(s.last_fight && s.last_fight->has_result);
    return s.last_fight && s.last_fight->has_player_won;
  }

  std::unique_ptr<FakeGame> game_;
  std::optional<core::Session> session_;
  std::optional<LogCapture> log_;
};

TEST_F(FakeGameActivityTest, ThePollCarriesEveryActivity) {
  const gs::GameState& s = send(cmd::Update{});
  EXPECT_TRUE(s.fortress && s.underworld && s.pets && s.guild);
  EXPECT_FALSE(s.dungeons.light.empty());
  EXPECT_FALSE(s.mail.claimables.empty());
}

TEST_F(FakeGameActivityTest, DungeonFightsMoveTheProgressAndTheTimer) {
  const gs::GameState& before = send(cmd::UpdateDungeons{});
  using P = gs::DungeonProgress;
  EXPECT_EQ(before.dungeons.light.at(gs::LightDungeon::DesecratedCatacombs), (P{P::Kind::Open, 0}));
  EXPECT_EQ(before.dungeons.light.at(gs::LightDungeon::CutthroatGrotto).kind, P::Kind::Locked);
  EXPECT_EQ(before.dungeons.shadow.at(gs::ShadowDungeon::DesecratedCatacombs), (P{P::Kind::Open, 0}));
  EXPECT_FALSE(before.dungeons.next_free_fight);

  const gs::GameState& fought = send(cmd::FightDungeon{{gs::LightDungeon::DesecratedCatacombs}, false});
  const bool won = last_fight_won(fought);
  EXPECT_EQ(fought.dungeons.light.at(gs::LightDungeon::DesecratedCatacombs).finished, won ? 1 : 0);
  ASSERT_TRUE(fought.dungeons.next_free_fight);
  const std::uint32_t mushrooms = fought.character.mushrooms;
  // The next free fight is an hour away; a mushroom buys one now, in the shadow world too.
  EXPECT_NE(refused(cmd::FightDungeon{{gs::ShadowDungeon::DesecratedCatacombs}, false}), "accepted");
  const gs::GameState& paid = send(cmd::FightDungeon{{gs::ShadowDungeon::DesecratedCatacombs}, true});
  EXPECT_EQ(paid.character.mushrooms, mushrooms - 1);
  EXPECT_EQ(paid.dungeons.shadow.at(gs::ShadowDungeon::DesecratedCatacombs).finished,
            last_fight_won(paid) ? 1 : 0);
  // A locked dungeon is refused.
  game_->advance(std::chrono::seconds(4));
  EXPECT_NE(refused(cmd::FightDungeon{{gs::LightDungeon::CutthroatGrotto}, false}), "accepted");
}

TEST_F(FakeGameActivityTest, FortressGathersBuildsUpgradesAndSearchesGems) {
  using B = gs::FortressBuildingType;
  using R = gs::FortressResourceType;
  const gs::GameState& start = send(cmd::Update{});
  const gs::Fortress& f0 = *start.fortress;
  EXPECT_EQ(f0.buildings.at(B::Fortress).level, 3);
  EXPECT_EQ(f0.buildings.at(B::WoodcuttersHut).level, 1);
  EXPECT_EQ(f0.buildings.at(B::Academy).level, 0);
  EXPECT_FALSE(f0.building_upgrade.target);
  EXPECT_EQ(f0.building_max_lvl, 20);
  const gs::FortressCost cost = f0.buildings.at(B::WoodcuttersHut).upgrade_cost;
  EXPECT_GT(cost.wood, 0u);
  EXPECT_EQ(f0.resources.at(R::Wood).current, 0u);
  // Not enough wood yet.
  EXPECT_NE(refused(cmd::FortressBuild{B::WoodcuttersHut}), "accepted");

  game_->advance(std::chrono::seconds(24));  // ten game hours: the pits are full
  const gs::GameState& grown = send(cmd::Update{});
  const std::uint64_t pit = grown.fortress->resources.at(R::Wood).production.last_collectable;
  EXPECT_EQ(pit, 4000u);
  EXPECT_EQ(grown.fortress->resources.at(R::Wood).production.per_hour, 400u);
  send(cmd::FortressGather{R::Wood});
  const gs::GameState& gathered = send(cmd::FortressGather{R::Stone});
  EXPECT_EQ(gathered.fortress->resources.at(R::Wood).current, pit);
  // The pit starts again from nothing (what the next instants grew aside).
  EXPECT_LT(gathered.fortress->resources.at(R::Wood).production.last_collectable, 100u);
  const std::uint64_t stone = gathered.fortress->resources.at(R::Stone).current;
  EXPECT_EQ(stone, 1500u);

  const std::uint64_t silver = gathered.character.silver;
  const gs::GameState& building = send(cmd::FortressBuild{B::WoodcuttersHut});
  const gs::Fortress& f1 = *building.fortress;
  EXPECT_EQ(f1.building_upgrade.target, B::WoodcuttersHut);
  ASSERT_TRUE(f1.building_upgrade.finish);
  EXPECT_GT(*f1.building_upgrade.finish, *f1.building_upgrade.start);
  EXPECT_EQ(f1.resources.at(R::Wood).current, pit - cost.wood);
  EXPECT_EQ(building.character.silver, silver - cost.silver);
  // One upgrade at a time, and not finished before its time.
  EXPECT_NE(refused(cmd::FortressBuild{B::Quarry}), "accepted");
  EXPECT_NE(refused(cmd::FortressBuildFinish{B::WoodcuttersHut, 0}), "accepted");
  game_->advance(std::chrono::seconds(6));  // two game hours
  const gs::GameState& done = send(cmd::FortressBuildFinish{B::WoodcuttersHut, 0});
  EXPECT_EQ(done.fortress->buildings.at(B::WoodcuttersHut).level, 2);
  EXPECT_FALSE(done.fortress->building_upgrade.target);
  EXPECT_EQ(done.fortress->resources.at(R::Wood).production.per_hour, 800u);

  using U = gs::FortressUnitType;
  const gs::FortressUnit soldiers = done.fortress->units.at(U::Soldier);
  EXPECT_EQ(soldiers.level, 1);
  EXPECT_GT(soldiers.upgrade_cost.wood, 0u);
  const gs::GameState& drilled = send(cmd::FortressUpgradeUnit{U::Soldier});
  EXPECT_EQ(drilled.fortress->units.at(U::Soldier).level, 2);
  EXPECT_EQ(drilled.fortress->resources.at(R::Wood).current, pit - cost.wood - soldiers.upgrade_cost.wood);

  const gs::GameState& searching = send(cmd::FortressGemStoneSearch{});
  ASSERT_TRUE(searching.fortress->gem_search.finish);
  EXPECT_TRUE(searching.fortress->gem_search.target);
  EXPECT_EQ(searching.fortress->resources.at(R::Stone).current,
            stone - cost.stone - soldiers.upgrade_cost.stone - f0.gem_search.cost.stone);
  game_->advance(std::chrono::seconds(3));
  const gs::GameState& found = send(cmd::FortressGemStoneSearchFinish{0});
  EXPECT_FALSE(found.fortress->gem_search.finish);

  // An enemy to attack: the free pick once an hour, another one for a mushroom.
  const gs::GameState& picked = send(cmd::FortressNewEnemy{false});
  ASSERT_TRUE(picked.fortress->attack_target);
  EXPECT_GE(*picked.fortress->attack_target, 300'000u);
  ASSERT_TRUE(picked.fortress->attack_free_reroll);
  EXPECT_NE(refused(cmd::FortressNewEnemy{false}), "accepted");
  EXPECT_EQ(send(cmd::FortressNewEnemy{true}).character.mushrooms, picked.character.mushrooms - 1);
  // No soldiers stand yet, so there is nothing to attack with.
  EXPECT_NE(refused(cmd::FortressAttack{1}), "accepted");
}

TEST_F(FakeGameActivityTest, UnderworldGathersSoulsAndUpgradesBuildingsAndUnits) {
  using B = gs::UnderworldBuildingType;
  using R = gs::UnderworldResourceType;
  const gs::GameState& start = send(cmd::Update{});
  ASSERT_TRUE(start.underworld);
  EXPECT_EQ(start.underworld->buildings.at(B::HeartOfDarkness).level, 3);
  EXPECT_EQ(start.underworld->buildings.at(B::SoulExtractor).level, 1);
  const gs::UnderworldCost cost = start.underworld->buildings.at(B::SoulExtractor).upgrade_cost;
  EXPECT_GT(cost.souls, 0u);
  game_->advance(std::chrono::seconds(24));
  const gs::GameState& grown = send(cmd::Update{});
  EXPECT_EQ(grown.underworld->production.at(R::Souls).last_collectable, 300u);
  const gs::GameState& collected = send(cmd::UnderworldCollect{R::Souls});
  EXPECT_EQ(collected.underworld->souls_current, 300u);
  EXPECT_LT(collected.underworld->production.at(R::Souls).last_collectable, 30u);

  const gs::GameState& upgrading = send(cmd::UnderworldUpgradeStart{B::SoulExtractor, 0});
  EXPECT_EQ(upgrading.underworld->upgrade_building, B::SoulExtractor);
  EXPECT_EQ(upgrading.underworld->souls_current, 300u - cost.souls);
  EXPECT_NE(refused(cmd::UnderworldUpgradeStart{B::GoldPit, 0}), "accepted");
  game_->advance(std::chrono::seconds(2));
  const gs::GameState& done = send(cmd::UnderworldUpgradeFinish{B::SoulExtractor, 0});
  EXPECT_EQ(done.underworld->buildings.at(B::SoulExtractor).level, 2);
  EXPECT_FALSE(done.underworld->upgrade_building);

  const std::uint16_t goblins = done.underworld->units.at(gs::UnderworldUnitType::Goblin).upgraded_amount;
  const gs::GameState& unit = send(cmd::UnderworldUnitUpgrade{gs::UnderworldUnitType::Goblin});
  EXPECT_EQ(unit.underworld->units.at(gs::UnderworldUnitType::Goblin).upgraded_amount, goblins + 1);
}

TEST_F(FakeGameActivityTest, PetsAreFedAndFight) {
  using H = gs::HabitatType;
  const gs::GameState& start = send(cmd::Update{});
  const gs::Habitat& shadow = start.pets->habitats.at(H::Shadow);
  EXPECT_EQ(shadow.pets[0].level, 5);
  EXPECT_EQ(shadow.pets[1].level, 0);
  const std::uint16_t fruits = shadow.fruits;
  ASSERT_GT(fruits, 0);
  const gs::GameState& fed = send(cmd::PetFeed{shadow.pets[0].id, 0});
  EXPECT_EQ(fed.pets->habitats.at(H::Shadow).pets[0].level, 6);
  EXPECT_EQ(fed.pets->habitats.at(H::Shadow).pets[0].fruits_today, 1);
  EXPECT_EQ(fed.pets->habitats.at(H::Shadow).fruits, fruits - 1);

  const std::uint32_t opponent = fed.pets->opponent.id;
  EXPECT_NE(opponent, 0u);
  const gs::GameState& dueled = send(cmd::FightPetOpponent{H::Light, opponent});
  last_fight_won(dueled);
  EXPECT_TRUE(dueled.pets->habitats.at(H::Light).battled_opponent);
  EXPECT_TRUE(dueled.pets->opponent.next_free_battle);
  EXPECT_NE(refused(cmd::FightPetOpponent{H::Light, opponent}), "accepted");

  const gs::GameState& explored = send(cmd::FightPetDungeon{false, H::Water, 0, 81});
  const bool won = last_fight_won(explored);
  EXPECT_EQ(explored.pets->habitats.at(H::Water).exploration.fights_won, won ? 1u : 0u);
  EXPECT_TRUE(explored.pets->next_free_exploration);
}

TEST_F(FakeGameActivityTest, GuildFightsAreJoinedAndTheHydraAndSkillsMove) {
  const gs::GameState& start = send(cmd::Update{});
  const gs::Guild& g = *start.guild;
  EXPECT_EQ(g.name, "Guild" + std::to_string(start.character.player_id));
  ASSERT_EQ(g.members.size(), 1u);
  EXPECT_EQ(g.members[0].name, "Hero");
  EXPECT_FALSE(g.members[0].battles_joined);
  ASSERT_TRUE(g.attacking);
  ASSERT_TRUE(g.defending);
  EXPECT_LT(g.attacking->date, g.defending->date);

  const gs::GameState& joined = send(cmd::GuildJoinAttack{});
  EXPECT_EQ(joined.guild->members[0].battles_joined, gs::BattlesJoined::Attack);
  const gs::GameState& both = send(cmd::GuildJoinDefense{});
  EXPECT_EQ(both.guild->members[0].battles_joined, gs::BattlesJoined::Both);

  EXPECT_EQ(both.guild->hydra.remaining_fights, 5);
  EXPECT_NE(both.guild->pet_id, 0u);
  const gs::GameState& hydra = send(cmd::GuildPetBattle{false});
  last_fight_won(hydra);
  EXPECT_EQ(hydra.guild->hydra.remaining_fights, 4);
  EXPECT_TRUE(hydra.guild->hydra.next_battle);
  EXPECT_NE(refused(cmd::GuildPetBattle{false}), "accepted");

  const std::uint64_t price = hydra.guild->upgrade_price.at(gs::GuildSkill::Treasure).silver;
  const std::uint64_t silver = hydra.character.silver;
  const gs::GameState& skill = send(cmd::GuildIncreaseSkill{gs::GuildSkill::Treasure, 0});
  EXPECT_EQ(skill.guild->own_treasure_skill, 1);
  EXPECT_EQ(skill.character.silver, silver - price);
  const std::uint32_t mushrooms = skill.character.mushrooms;
  EXPECT_EQ(send(cmd::GuildLoadMushrooms{}).character.mushrooms, mushrooms - 1);
}

TEST_F(FakeGameActivityTest, MailIsClaimedReadAndDeleted) {
  const gs::GameState& start = send(cmd::Update{});
  ASSERT_EQ(start.mail.claimables.size(), 1u);
  EXPECT_EQ(start.mail.claimables[0].status, gs::ClaimableStatus::Unread);
  const std::int64_t id = start.mail.claimables[0].msg_id;
  const std::uint32_t mushrooms = start.character.mushrooms;
  const gs::GameState& claimed = send(cmd::ClaimableClaim{id});
  EXPECT_EQ(claimed.mail.claimables[0].status, gs::ClaimableStatus::Claimed);
  EXPECT_EQ(claimed.character.mushrooms, mushrooms + 1);
  EXPECT_NE(refused(cmd::ClaimableClaim{id}), "accepted");

  ASSERT_EQ(claimed.mail.inbox.size(), 1u);
  EXPECT_FALSE(claimed.mail.inbox[0].read);
  const std::string title = claimed.mail.inbox[0].title;
  const gs::GameState& opened = send(cmd::MessageOpen{0});
  EXPECT_TRUE(opened.mail.inbox[0].read);
  ASSERT_TRUE(opened.mail.open_msg);
  EXPECT_NE(opened.mail.open_msg->find(title), std::string::npos);
  EXPECT_TRUE(send(cmd::MessageDelete{0}).mail.inbox.empty());
  EXPECT_NE(refused(cmd::MessageOpen{0}), "accepted");
}

TEST_F(FakeGameActivityTest, ShopItemsAreBoughtWornAndSold) {
  using Place = gs::PlayerItemPlace;
  const gs::GameState& start = send(cmd::Update{});
  const gs::Item offered = start.shops.at(gs::ShopType::Weapon).items[2];
  ASSERT_GT(offered.price, 0u);
  EXPECT_EQ(start.shops.at(gs::ShopType::Magic).items.size(), 6u);
  ASSERT_EQ(start.character.inventory.size(), 5u);
  EXPECT_FALSE(start.character.inventory[0]);
  const std::uint64_t silver = start.character.silver;

  const gs::GameState& bought =
      send(cmd::BuyShop{{gs::ShopType::Weapon, 2}, {Place::MainInventory, 0}, offered.command_ident()});
  ASSERT_TRUE(bought.character.inventory[0]);
  EXPECT_EQ(bought.character.inventory[0]->full_model_id, offered.full_model_id);
  EXPECT_EQ(bought.character.inventory[0]->typ.kind, offered.typ.kind);
  EXPECT_EQ(bought.character.silver, silver - offered.price);
  // The shop fills the place again; an item named wrongly or a full place is refused.
  EXPECT_TRUE(bought.shops.at(gs::ShopType::Weapon).items[2].price > 0);
  const gs::Item next = bought.shops.at(gs::ShopType::Weapon).items[3];
  EXPECT_NE(refused(cmd::BuyShop{{gs::ShopType::Weapon, 3}, {Place::MainInventory, 0}, next.command_ident()}),
            "accepted");

  const gs::Item item = *bought.character.inventory[0];
  const gs::EquipmentSlot slot =
      item.typ.kind == gs::ItemType::Kind::Weapon ? gs::EquipmentSlot::Weapon : gs::EquipmentSlot::Hat;
  const gs::GameState& worn = send(cmd::Equip{{Place::MainInventory, 0}, slot, item.command_ident()});
  EXPECT_FALSE(worn.character.inventory[0]);
  ASSERT_TRUE(worn.character.equipment[slot]);
  EXPECT_EQ(worn.character.equipment[slot]->full_model_id, item.full_model_id);

  const gs::GameState& again =
      send(cmd::BuyShop{{gs::ShopType::Magic, 0},
                        {Place::MainInventory, 1},
                        bought.shops.at(gs::ShopType::Magic).items[0].command_ident()});
  ASSERT_TRUE(again.character.inventory[1]);
  const std::uint64_t before_sale = again.character.silver;
  const std::uint32_t price = again.character.inventory[1]->price;
  const gs::GameState& sold =
      send(cmd::SellShop{{Place::MainInventory, 1}, again.character.inventory[1]->command_ident()});
  EXPECT_FALSE(sold.character.inventory[1]);
  EXPECT_EQ(sold.character.silver, before_sale + price);

  const std::uint32_t mushrooms = sold.character.mushrooms;
  EXPECT_EQ(send(cmd::RefreshShop{gs::ShopType::Magic}).character.mushrooms, mushrooms - 1);
}

// The day's new mail, fruit and hydra fights come with the game's next day.
TEST_F(FakeGameActivityTest, ANewGameDayBringsMailFruitAndHydraFights) {
  send(cmd::GuildPetBattle{false});
  const gs::GameState& before = send(cmd::Update{});
  const std::uint16_t fruits = before.pets->habitats.at(gs::HabitatType::Fire).fruits;
  game_->advance(std::chrono::seconds(60));
  const gs::GameState& after = send(cmd::Update{});
  EXPECT_EQ(after.mail.claimables.size(), 2u);
  EXPECT_EQ(after.mail.inbox.size(), 2u);
  EXPECT_EQ(after.pets->habitats.at(gs::HabitatType::Fire).fruits, fruits + 4);
  EXPECT_EQ(after.guild->hydra.remaining_fights, 5);
}

// Below the level the fortress opens at, the game state has no fortress and the game refuses its
// commands as the game does.
TEST_F(FakeGameTest, TheFortressWaitsForItsLevel) {
  FakeGame::Options options;
  options.start_level = 20;
  FakeGame game(options);
  serve(game);
  core::Session s = session("Hero");
  auto state = core::session::send_command(s, core::command::Update{});
  ASSERT_TRUE(state) << state.error().to_string();
  EXPECT_FALSE((*state)->fortress);
  auto build = core::session::send_command(
      s, core::command::FortressBuild{core::gamestate::FortressBuildingType::WoodcuttersHut});
  ASSERT_FALSE(build);
  EXPECT_TRUE(core::session::is_soft_refusal(build.error())) << build.error().to_string();
}

}  // namespace
}  // namespace korva_testing
