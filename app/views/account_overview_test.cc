/*
 * Checks the overview card against game states that start from a synthetic login answer. login()
 * builds the answer as text and sends it through the real parser, so the first card test also
 * covers the way from raw fields to card. The later tests change single parts of that parsed state
 * and call card(), which fills in the arguments they do not care about. Each test builds its own
 * state, so their order does not matter.
 */
#include "app/views/account_overview.h"

#include <gtest/gtest.h>

#include "app/config/bot_config.h"
#include "core/gamestate/game_state.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::views {
namespace {

using namespace std::chrono_literals;
namespace gs = korva_sf_core::gamestate;
using korva_sf_core::clock::LocalTime;

constexpr std::string_view kUrl = "https://s1.example.net/";

// Puts a slash between numbers but not before the first: {2, 40, 0} becomes "2/40/0". An empty
// list gives an empty string.
std::string join(const std::vector<std::int64_t>& numbers) {
  std::string s;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    s += (i ? "/" : "") + std::to_string(numbers[i]);
  return s;
}

// A login answer: level 42, on a quest until 1700003600, beer 11 of 10, an arcane toilet, a backpack of
// one item and one empty slot.
gs::GameState login() {
  // Fields not set below stay zero, so a test can only rely on the ones given a value here.
  std::vector<std::int64_t> save(45, 0);
  save[1] = 99;
  save[3] = 42;
  save[6] = 700;   // honor
  save[7] = 1234;  // rank
  save[18] = 1;
  save[20] = 1;
  std::vector<std::int64_t> status(23, 0);
  status[1] = 2;  // quest
  status[2] = 1;
  // One hour after the 1700000000 handed to the parser; it returns as the card's busy_until.
  status[3] = 1700003600;
  status[5] = 10;    // beer limit
  status[6] = 3000;  // thirst seconds
  // One more than the limit on purpose, so that the beers left must stop at 0.
  status[7] = 11;    // beers drunk
  // Read back as calendar_until.
  status[9] = 1700007200;
  // Read back as dungeon_until.
  status[21] = 1700000900;
  std::vector<std::int64_t> item(19, 0);
  item[0] = 6;
  item[3] = 3;
  // An all-zero item is what the parser takes as an empty slot, which makes the backpack 1 used of
  // 2.
  const std::vector<std::int64_t> empty(19, 0);
  // Sections are key:value pairs joined by '&'. In the toilet's list, 40 is the current mana and
  // 100 the total.
  std::string text = "ownplayersavecharacter:" + join(save) +
                     "&ownplayername:Hero&characterstatus:" + join(status) +
                     "&arcanetoilet:2/40/0/100&backpack:" + join(item) + "/" + join(empty);
  korva_testing::LogCapture logs;
  auto response = korva_sf_core::Response::parse(std::move(text), LocalTime(1700000000s));
  EXPECT_TRUE(response);
  auto state = gs::GameState::create(std::move(*response));
  EXPECT_TRUE(state) << state.error().to_string();
  return std::move(*state);
}

// By default the bot is stopped, so the "Idle" activity is not shown and the game's own action
// text appears. The default settings also leave the opening phase empty.
node::AccountOverview card(const gs::GameState* state, bool running = false,
                           std::string_view activity = "Idle",
                           const config::BotConfig& settings = config::BotConfig::defaults()) {
  return account_overview(state, "hero@example.net", kUrl, running, std::nullopt, activity, settings);
}

// Running is true and an activity is given, yet neither may replace "Not loaded", because a null
// state returns before the activity is looked at.
TEST(AccountOverviewView, WithoutGameState) {
  node::AccountOverview o =
      account_overview(nullptr, "hero", kUrl, true, "caller's error", "Quest", config::BotConfig::defaults());
  node::AccountOverview want =
      node::AccountOverview::not_loaded("hero", std::string(kUrl), true, "caller's error");
  // Compares the whole card, so a field filled in by mistake fails here; the checks below pin down
  // what the starting values are.
  EXPECT_EQ(o, want);
  EXPECT_EQ(o.name, "hero");
  EXPECT_EQ(o.current_action, "Not loaded");
  EXPECT_EQ(o.tavern_action, "Idle");
  // The base value with no beer drunk: 100 + 20 * 0.
  EXPECT_EQ(o.thirst_max_min, 100u);
  EXPECT_FALSE(o.logged_in);
  EXPECT_FALSE(o.portrait);
}

// The expected numbers come straight from the fields set in login(), or are derived from them by
// the card.
TEST(AccountOverviewView, FromLoginAnswer) {
  const gs::GameState state = login();
  const node::AccountOverview o = card(&state);
  EXPECT_EQ(o.index, 0u);
  EXPECT_EQ(o.username, "hero@example.net");
  EXPECT_EQ(o.name, "Hero");
  EXPECT_EQ(o.server_url, kUrl);
  EXPECT_TRUE(o.logged_in);
  EXPECT_EQ(o.error, std::nullopt);
  EXPECT_EQ(o.level, 42);
  EXPECT_EQ(o.honor, 700u);
  EXPECT_EQ(o.rank, 1234u);
  // Compared with the parsed state instead of a literal, so this checks the copying and not how
  // the answer encodes the class.
  EXPECT_EQ(o.class_, gs::variant_name(state.character.class_));
  EXPECT_EQ(o.race, gs::variant_name(state.character.race));
  ASSERT_TRUE(o.portrait);
  EXPECT_EQ(o.portrait, state.character.portrait);
  EXPECT_EQ(o.portrait->gender == gs::Gender::Female, o.female);
  EXPECT_EQ(o.current_action, "Questing");
  EXPECT_EQ(o.tavern_action, "Quest");
  EXPECT_EQ(o.busy_until, LocalTime(1700003600s));
  EXPECT_EQ(o.calendar_until, LocalTime(1700007200s));
  EXPECT_EQ(o.dungeon_until, LocalTime(1700000900s));
  EXPECT_EQ(o.beer_left, 0);
  // 100 + 20 * 11, counting the beer above the limit too.
  EXPECT_EQ(o.thirst_max_min, 320u);
  EXPECT_EQ(o.thirst_sec, 3000u);
  EXPECT_EQ(o.toilet_mana, (std::pair<std::uint32_t, std::uint32_t>{40, 100}));
  EXPECT_EQ(o.backpack_used, 1u);
  EXPECT_EQ(o.backpack_total, 2u);
  // The order is that of the enum's variants, from Strength to Luck.
  ASSERT_EQ(o.attributes.size(), 5u);
  EXPECT_EQ(o.attributes[0].first, "Strength");
  EXPECT_EQ(o.attributes[4].first, "Luck");
  // Sections the character does not have stay empty.
  EXPECT_EQ(o.guild, std::nullopt);
  EXPECT_EQ(o.guild_members, std::nullopt);
  EXPECT_TRUE(o.guild_member_list.empty());
  EXPECT_EQ(o.fortress_until, std::nullopt);
  EXPECT_EQ(o.pet_explore_until, std::nullopt);
  // Souls and album counts are plain numbers that start at 0, unlike the optional fields around
  // them.
  EXPECT_EQ(o.souls, 0u);
  EXPECT_EQ(o.album_items, 0u);
  EXPECT_EQ(o.mount, std::nullopt);
  EXPECT_EQ(o.opening_phase, std::nullopt);
  EXPECT_EQ(o.opening_blocking, std::nullopt);
}

// Goes through each action kind with a stopped bot, then through blank and non-blank activities
// with a running one. The tavern text follows the game's action in all rows, even where the
// activity replaces the main text.
TEST(AccountOverviewView, ActionTexts) {
  struct Case {
    gs::CurrentAction::Kind kind;
    bool running;
    std::string_view activity;
    std::string_view current, tavern;
    // Whether busy_until is expected to hold a value.
    bool busy;
  };
  using K = gs::CurrentAction::Kind;
  const Case cases[] = {
      {K::Idle, false, "", "Idle", "Idle", false},
      {K::CityGuard, false, "", "City Guard", "City Guard", true},
      {K::Quest, false, "Quest", "Questing", "Quest", true},  // a stopped bot's activity is not shown
      {K::Expedition, false, "", "Expedition", "Expedition", false},
      {K::Unknown, false, "", "Unknown", "Idle", true},
      {K::Idle, true, "   ", "Idle", "Idle", false},     // a blank activity gives way to the game's text
      {K::Idle, true, "Quest", "Quest", "Idle", false},  // the running bot's activity wins
      {K::Quest, true, " Arena ", " Arena ", "Quest", true},
  };
  // One state serves all rows, since each row replaces the whole current action.
  gs::GameState state = login();
  for (const Case& c : cases) {
    // Names the row in a failure message, as the checks below share the same lines for all rows.
    SCOPED_TRACE(std::string(c.current) + " / running " + std::to_string(c.running));
    // A time is set even for Idle and Expedition, so an empty busy_until shows that the card left
    // it out by kind.
    state.tavern.current_action = {.kind = c.kind, .busy_until = LocalTime(1700001000s)};
    const node::AccountOverview o = card(&state, c.running, c.activity);
    EXPECT_EQ(o.current_action, c.current);
    EXPECT_EQ(o.tavern_action, c.tavern);
    EXPECT_EQ(o.running, c.running);
    EXPECT_EQ(o.busy_until.has_value(), c.busy);
  }
}

// Covers the fields the card computes instead of copying, with inputs chosen so that a wrong
// width, mask or order changes the result.
TEST(AccountOverviewView, CountsAndSums) {
  gs::GameState state = login();
  gs::Character& c = state.character;
  c.mirror = 0xE005;  // bits above the lowest 13 do not count
  // The sum, 8,000,000,006, does not fit in 32 bits; a 32-bit total would wrap to 3,705,032,710.
  c.attribute_additions.values = {4'000'000'000u, 4'000'000'000u, 1, 2, 3};
  c.attribute_times_bought.values = {1, 2, 3, 4, 5};
  c.attribute_basis.values = {10, 20, 30, 40, 50};
  c.mount = gs::Mount::Tiger;
  gs::ScrapBook album;
  album.items.insert(gs::EquipmentIdent{.model_id = 1});
  album.monster = {1, 2, 3};
  c.scrapbook = album;
  // The limit of 10 still comes from login(), so 7 beers are left and the thirst maximum is 100 +
  // 20 * 3 = 160.
  state.tavern.beer_drunk = 3;
  // Given in the opposite order to the one expected below: the card lists events in the
  // container's order, not as they were written here.
  state.specials.events = {gs::Event::RumbleForRiches, gs::Event::ExceptionalXPEvent};
  state.underworld.emplace().souls_current = 77;

  const node::AccountOverview o = card(&state);
  // 0xE005 has five bits set, but only bits 0 and 2 lie within the lowest 13.
  EXPECT_EQ(o.mirror_pieces, 2u);
  EXPECT_EQ(o.next_attribute_cost, 8'000'000'006u);
  EXPECT_EQ(o.stats_bought, 15u);
  EXPECT_EQ(
      o.attributes,
      (std::vector<std::pair<std::string, std::uint32_t>>{
          {"Strength", 10}, {"Dexterity", 20}, {"Intelligence", 30}, {"Constitution", 40}, {"Luck", 50}}));
  EXPECT_EQ(o.mount, "Tiger");
  EXPECT_EQ(o.album_items, 1u);
  EXPECT_EQ(o.album_monsters, 3u);
  EXPECT_EQ(o.beer_left, 7);
  EXPECT_EQ(o.thirst_max_min, 160u);
  EXPECT_EQ(o.events, (std::vector<std::string>{"ExceptionalXPEvent", "RumbleForRiches"}));
  EXPECT_EQ(o.souls, 77u);
}

// Six list entries cover named and unnamed, invited and joined members, so that the two counts and
// the number of rows all differ.
TEST(AccountOverviewView, GuildMembersRowsAndChat) {
  gs::GameState state = login();
  gs::Guild& g = state.guild.emplace();
  g.name = "Tafelrunde";
  g.rank = 5;
  g.honor = 900;
  g.finished_raids = 12;
  g.hydra.remaining_fights = 3;
  g.next_attack_possible = LocalTime(1700009000s);
  // Sets only what the counting and text rules look at; the remaining fields keep their defaults.
  auto member = [](std::string name, gs::GuildRank rank, std::optional<gs::BattlesJoined> battles) {
    gs::GuildMember m;
    m.name = std::move(name);
    m.guild_rank = rank;
    m.battles_joined = battles;
    return m;
  };
  // Ann, Bob and Cid make 3 members; Dee and the unnamed invitation make 2 invited. Both unnamed
  // entries get no row, which leaves 4, and the last one is counted nowhere.
  g.members = {member("Ann", gs::GuildRank::Leader, gs::BattlesJoined::Defense),
               member("Bob", gs::GuildRank::Officer, gs::BattlesJoined::Attack),
               member("Cid", gs::GuildRank::Member, gs::BattlesJoined::Both),
               member("Dee", gs::GuildRank::Invited, std::nullopt),
               member("", gs::GuildRank::Invited, std::nullopt),
               member("", gs::GuildRank::Member, std::nullopt)};
  g.members[0].last_online = LocalTime(1699990000s);
  // The card keeps only whether a time is present, so this becomes portal_fought = true.
  g.members[0].portal_fought = LocalTime(1699980000s);
  g.members[0].knights = 8;
  // Chat times are spans since midnight, here one that needs zero padding and one in the last
  // minute of the day.
  g.chat = {{.user = "Ann", .time = 9h + 5min, .message = "hello"},
            {.user = "Bob", .time = 23h + 59min, .message = ""}};

  const node::AccountOverview o = card(&state);
  EXPECT_EQ(o.guild, "Tafelrunde");
  EXPECT_EQ(o.guild_members, 3u);
  EXPECT_EQ(o.guild_invited, 2u);
  ASSERT_EQ(o.guild_member_list.size(), 4u);
  // Fields not named here must equal the row's defaults, so the comparison also covers level,
  // treasure, instructor and pet level.
  EXPECT_EQ(o.guild_member_list[0], (node::GuildMemberRow{.name = "Ann",
                                                          .rank = "Leader",
                                                          .last_online = LocalTime(1699990000s),
                                                          .knights = 8,
                                                          .portal_fought = true,
                                                          .battles = "Defense"}));
  EXPECT_EQ(o.guild_member_list[1].battles, "Attack");
  EXPECT_EQ(o.guild_member_list[1].rank, "Officer");
  EXPECT_EQ(o.guild_member_list[2].battles, "Both");
  EXPECT_EQ(o.guild_member_list[3].battles, std::nullopt);
  EXPECT_EQ(o.guild_member_list[3].rank, "Invited");
  EXPECT_FALSE(o.guild_member_list[3].portal_fought);
  // A message with empty text still gets its row.
  EXPECT_EQ(o.guild_chat, (std::vector<node::GuildChatRow>{{"Ann", "09:05", "hello"}, {"Bob", "23:59", ""}}));
  EXPECT_EQ(o.guild_rank, 5u);
  EXPECT_EQ(o.guild_honor, 900u);
  EXPECT_EQ(o.guild_raids, 12);
  EXPECT_EQ(o.guild_hydra_fights, 3);
  EXPECT_EQ(o.guild_attack_until, LocalTime(1700009000s));
}

// The times set here lie 100 seconds apart, so two timers swapped with each other would be
// noticed.
TEST(AccountOverviewView, TimersOfOptionalSections) {
  gs::GameState state = login();
  // The login answer brings no fortress, pets or underworld, so these sections are created before
  // their fields are set.
  state.fortress.emplace();
  state.fortress->building_upgrade.finish = LocalTime(1700000100s);
  state.fortress->gem_search.finish = LocalTime(1700000200s);
  state.pets.emplace();
  state.pets->next_free_exploration = LocalTime(1700000300s);
  state.pets->opponent.next_free_battle = LocalTime(1700000400s);
  state.underworld.emplace().upgrade_finish = LocalTime(1700000500s);
  state.hellevator.collect_time_end = LocalTime(1700000600s);
  state.specials.wheel = {.lucky_coins = 4, .spins_today = 2, .next_free_spin = LocalTime(1700000700s)};
  state.tavern.dice_game.remaining = 9;
  state.tavern.dice_game.next_free = LocalTime(1700000800s);
  state.character.mount_end = LocalTime(1700000900s);
  // The toilet already exists, because login() includes one.
  state.tavern.toilet->sacrifices_left = 2;
  state.tavern.quicksand_glasses = 6;

  const node::AccountOverview o = card(&state);
  EXPECT_EQ(o.fortress_until, LocalTime(1700000100s));
  EXPECT_EQ(o.gem_search_until, LocalTime(1700000200s));
  EXPECT_EQ(o.pet_explore_until, LocalTime(1700000300s));
  EXPECT_EQ(o.pet_fight_until, LocalTime(1700000400s));
  EXPECT_EQ(o.underworld_until, LocalTime(1700000500s));
  EXPECT_EQ(o.hellevator_until, LocalTime(1700000600s));
  EXPECT_EQ(o.wheel_until, LocalTime(1700000700s));
  EXPECT_EQ(o.wheel_spins_today, 2);
  EXPECT_EQ(o.lucky_coins, 4u);
  EXPECT_EQ(o.dice_until, LocalTime(1700000800s));
  EXPECT_EQ(o.dice_left, 9);
  EXPECT_EQ(o.mount_until, LocalTime(1700000900s));
  EXPECT_EQ(o.toilet_sacrifices_left, 2u);
  EXPECT_EQ(o.quicksand_glasses, 6u);
}

// Moves one state through three phases by changing settings and adding an album, checking the
// label and the blocking text together.
TEST(AccountOverviewView, OpeningPhase) {
  gs::GameState state = login();  // no guild, no album
  config::BotConfig settings = config::BotConfig::defaults();
  // Switched off explicitly, so this part does not depend on the defaults.
  settings.server_start_enabled = false;
  EXPECT_EQ(card(&state, false, "", settings).opening_phase, std::nullopt);
  EXPECT_EQ(card(&state, false, "", settings).opening_blocking, std::nullopt);

  settings.server_start_enabled = true;
  // With a member target and no guild in the state, the guild is what holds up the first phase.
  settings.ss_guild_min_members = 30;
  node::AccountOverview o = card(&state, false, "", settings);
  EXPECT_EQ(o.opening_phase, "Preparation");
  EXPECT_EQ(o.opening_blocking, "Looking for a guild");

  // Without a member target the guild is no condition.
  settings.ss_guild_min_members = 0;
  // These two targets are cleared along with the member target before the next phase is expected.
  settings.ss_instructor_target = 0;
  settings.ss_treasure_target = 0;
  o = card(&state, false, "", settings);
  EXPECT_EQ(o.opening_phase, "Arena");
  EXPECT_EQ(o.opening_blocking, "Fighting the arena until the album can be bought");

  // An empty album is enough once the item target below is 0. The phase then moves on and nothing
  // blocks it, so the reason is empty.
  state.character.scrapbook.emplace();
  settings.ss_scrapbook_target_items = 0;
  o = card(&state, false, "", settings);
  EXPECT_EQ(o.opening_phase, "Expansion");
  EXPECT_EQ(o.opening_blocking, std::nullopt);
}

}  // namespace
}  // namespace korva_sf_lib::views
