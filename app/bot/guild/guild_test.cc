// The Guild module against the loopback game server: the game state is placed directly, the answers
// are scripted in the game's own text and the requests checked in order.
#include "app/bot/guild/guild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/bot/arena/scrapbook_cache.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/guild/guild_buttons.h"
#include "app/bot/guild/guild_memo.h"
#include "app/bot/guild/guild_memory.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/notices.h"
#include "app/bot/upkeep/server_start.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate/guild.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::guild {
namespace {

namespace core = korva_sf_core;
namespace cmd = korva_sf_core::command;
namespace gs = korva_sf_core::gamestate;
using core::clock::LocalTime;
using korva_sf_core::log::Level;
using korva_testing::LogCapture;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The log target the tests filter by; messages logged under another target stay out of the exact
// comparisons.
constexpr std::string_view kTarget = "korva_sf_lib::bot::guild";

// Expected and received commands are compared as request text, so a test needs no knowledge of the
// wire form. The result is dereferenced unchecked: pass only commands that have a request string.
std::string text(const cmd::Command& c) {
  return *c.request_string();
}

// The seed is pinned to a literal because it decides the minute of a ready-up. The run tests below
// work out their expected wait with ready_seed itself, so a changed hash would pass them all and
// show up only here.
TEST(GuildPieces, SeedAndDescription) {
  EXPECT_EQ(ready_seed("Hero", 1'700'000'000), 0xa8066ab164fe2940ULL);
  EXPECT_EQ(render_description("Level {level}, lvl {level}!", 123), "Level 123, lvl 123!");
  // A placeholder without its closing brace is left as it stands.
  EXPECT_EQ(render_description("{level", 5), "{level");
  // The limit counts characters, not bytes. Each "ä" takes two bytes in UTF-8, so 250 of them are
  // 500 bytes and the cut leaves 240 characters, which is 480 bytes. A cut by bytes could split a
  // character in half.
  std::string long_text;
  for (int i = 0; i < 250; ++i)
    long_text += "ä";
  const std::string cut = render_description(long_text, 1);
  EXPECT_EQ(cut.size(), 480u);
  EXPECT_EQ(cut, long_text.substr(0, 480));
  EXPECT_EQ(render_description(std::string(241, 'a'), 1), std::string(240, 'a'));
}

// The report reads the attack from fields 364 and 365 and the defence from 366 and 367. The
// battles_joined value sits at 445 plus the character's row in the member list: HERO is row 1, so
// field 446 holds the 10. The name matches whatever its case, and the member key may carry a
// length such as "(2)".
TEST(GuildPieces, JoinReports) {
  std::vector<std::string> f(450, "0");
  f[364] = "77";
  f[365] = "1700000000";
  f[366] = "0";
  f[367] = "5";
  f[446] = "10";
  std::string save;
  for (std::size_t i = 0; i < f.size(); ++i)
    save += (i ? "/" : "") + f[i];
  const std::string answer = "owngroupsave:" + save + "&owngroupmember(2):Ann,HERO,Bob&x:1";
  EXPECT_EQ(own_row_report(answer, "Hero"),
            "450 fields, attack 77/1700000000, defence 0/5, battles_joined row 1 -> 10");
  // A save with two fields ends long before field 364, so the report prints dashes instead of
  // reading past the end. The spaces around a value do not hinder the count, and a character who
  // is not in the member list gets a note in place of a row.
  EXPECT_EQ(own_row_report("owngroupsave:1/ 2 &owngroupmember:Ann", "Hero"),
            "2 fields, attack -/-, defence -/-, battles_joined own row not found");
  EXPECT_EQ(own_row_report("a:1&b", "Hero"), "no owngroupsave in the answer at all");
  // The comparison also takes group data under the othergroup key. Fields are numbered from 0:
  // field 0 is 1 on both sides, field 1 goes from 2 to 5 and field 2 from 3 to 4.
  EXPECT_EQ(group_save_comparison("owngroupsave:1/2/3", "othergroup.x:1/5/4"),
            "3 fields, 2 changed — 1: 2 -> 5, 2: 3 -> 4");
  // Values are compared without their surrounding blanks, so " 2" equals "2".
  EXPECT_EQ(group_save_comparison("owngroupsave:1/2", "owngroupsave:1/ 2"), "2 fields, NOTHING changed");
  // With different field counts the positions no longer correspond, so only the two counts are
  // reported and no single fields.
  EXPECT_EQ(group_save_comparison("owngroupsave:1/2", "owngroupsave:1"),
            "the answer changed shape: 2 fields before, 1 after");
  EXPECT_EQ(group_save_comparison("a:1", "owngroupsave:1"),
            "one of the two answers carries no group data, so there is nothing to compare");
}

// The bool passed to skill_command marks a server where a skill costs a mushroom although the
// listed price shows none. The order then carries 1 as its second value instead of 0, so whoever
// checks the mushroom reserve counts it.
TEST(GuildPieces, ASkillOnAMushroomServerCountsOneForTheGate) {
  korva_testing::FakeClock clock;
  config::BotConfig s = config::BotConfig::defaults();
  s.min_mushrooms = 0;
  s.guild_upgrade_with_mushrooms = true;
  gs::GameState st;
  st.character.silver = 1000;
  st.guild.emplace();
  st.guild->own_pet_lvl = 3;
  st.guild->upgrade_price[gs::GuildSkill::Pet] = {100, 0};
  const cmd::Command buy = cmd::GuildIncreaseSkill{.skill = gs::GuildSkill::Pet, .current = 3};
  EXPECT_EQ(skill_command(st, s, "k", gs::GuildSkill::Pet, false, clock), (GuildOrder{buy, 0}));
  // The price lists 0 mushrooms, but on such a server one is still needed and the character has
  // none, so there is no order.
  EXPECT_EQ(skill_command(st, s, "k", gs::GuildSkill::Pet, true, clock), std::nullopt);
  st.character.mushrooms = 1;
  EXPECT_EQ(skill_command(st, s, "k", gs::GuildSkill::Pet, true, clock), (GuildOrder{buy, 1}));
  // The skill is at level 3 already, so a maximum of 3 stops the purchase even though silver and
  // mushroom would do.
  s.guild_upgrade_max_level = 3;
  EXPECT_EQ(skill_command(st, s, "k", gs::GuildSkill::Pet, true, clock), std::nullopt);
  // A maximum of 0 means no limit: the call gets past the level check and is stopped by the
  // mushroom setting, as the logged line shows.
  s.guild_upgrade_max_level = 0;
  s.guild_upgrade_with_mushrooms = false;
  // Capturing starts only here, so the list compared below holds nothing but what the last call
  // logs.
  LogCapture logs;
  EXPECT_EQ(skill_command(st, s, "k", gs::GuildSkill::Pet, true, clock), std::nullopt);
  EXPECT_EQ(
      logs.messages(kTarget),
      std::vector<std::string>{
          "Guild: the next Pet upgrade costs mushrooms on this server. Left alone:                  \"Guild upgrades may cost mushrooms\" is off (Settings, Mushrooms)."});
}

// Gives each test a character in a guild of one, at a fixed time, with the module's switches off
// and its first screen refresh already done. Tests change the game state and the settings in
// place, call run_now() for one cycle and read the requests with sent_now() or sent().
class GuildRun : public ::testing::Test, public engine::testing::BotFixture {
 protected:
  GuildRun() {
    // The memo, the album push and the scrapbook registry belong to the process, not to the
    // fixture. Without these resets a fight or a player from an earlier test would change what
    // this one sends.
    GuildFightMemo::reset_for_tests();
    server_start::reset_album_push_for_tests();
    scrapbook_cache::clear_registry_for_tests();
    clock->set_utc(korva_testing::utc_date(2026, 12, 16, 12, 0, 0));  // a Wednesday
    session = make_session();
    // The Update is sent so that the session has a game state; state() dereferences it without a
    // check. Its request is cleared so that it does not count as the module's.
    EXPECT_TRUE(core::session::send_command(session->session, cmd::Update{}));
    commands.clear();
    gs::GameState& st = state();
    st.character.level = 100;
    st.character.silver = 0;
    st.character.mushrooms = 0;
    // Hero is the only member and the leader. The name matters too: plan_seeded() puts the same
    // "Hero" into the seed, so renaming the character here would move the ready-up away from the
    // expected minute.
    gs::Guild g;
    g.name = "Band";
    g.emblem.raw = "e1";
    g.members.push_back({.name = "Hero", .level = 100, .guild_rank = gs::GuildRank::Leader});
    st.guild = g;
    // Everything off; each test switches on what it looks at.
    settings.auto_guild = true;
    settings.server_start_enabled = false;
    settings.auto_guild_portal = false;
    settings.auto_guild_attack = false;
    settings.auto_guild_defense = false;
    settings.auto_guild_hydra = false;
    settings.min_mushrooms = 0;
    // The screen refresh is due once per 300 s; the tests look at what comes after it.
    run_now();
    commands.clear();
  }
  // The module's memories are kept per character for the whole process, so they are dropped here
  // before another fixture with the same key starts.
  ~GuildRun() override {
    bot::module::forget_all_memories_for_tests();
    GuildFightMemo::reset_for_tests();
  }

  gs::GameState& state() { return *session->session.gamestate; }
  // Only valid while the state holds a guild. Tests that reset the guild must not call it
  // afterwards.
  gs::Guild& guild() { return *state().guild; }
  LocalTime now() const { return clock->local(); }
  core::Result<void> run_now() { return run_module(run, session); }
  // Empties what the Guild module remembers about the fixture's character; other memories stay.
  void forget_guild_memory() {
    GuildMemory& m = module::memory_of(key()).of<GuildMemory>();
    m.view_refreshed.reset();
    m.founding_tried.reset();
    m.description_checked.reset();
    m.portal_refused.reset();
    m.invitations_today.reset();
    m.catapult_full.reset();
    m.invited.reset();
  }
  // Sets the clock in UTC. The tests read the same figures as local time: a fight planned from
  // 12:00 UTC is logged as "first seen 12:00".
  void at(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
    clock->set_utc(korva_testing::utc_date(y, m, d, hh, mm, ss));
  }
  // Readies up for `b` with a wait of `lo`..`hi` minutes and plans its fight at `fight`; the seeded wait.
  std::int64_t plan_seeded(Battle b, LocalTime fight, std::uint32_t lo, std::uint32_t hi) {
    const bool attack = b == Battle::Attack;
    (attack ? settings.auto_guild_attack : settings.auto_guild_defense) = true;
    (attack ? settings.guild_fights_attack : settings.guild_fights_def) = true;
    settings.guild_min_wait_mins = lo;
    settings.guild_max_wait_mins = hi;
    (attack ? guild().attacking : guild().defending) = gs::GuildFightTarget{55, fight};
    // The remainder runs from 0 to hi - lo, so both bounds can occur: for 10 to 20 minutes it is
    // the seed modulo 11, plus 10. `hi` must not be below `lo`, or the unsigned subtraction wraps.
    // The seed takes the fight's time in unix seconds, so another fight gets another draw.
    return static_cast<std::int64_t>(ready_seed("Hero", unix_seconds(fight, *clock)) % (hi - lo + 1) + lo);
  }
  // What the run sent, apart from the guild screen refreshes (every 300 s on the monotonic clock).
  std::vector<std::string> sent_now() {
    // Returns what was sent since the last clearing and empties the list, so consecutive calls see
    // separate cycles. A test that is about the guild screen itself has to use sent(), because the
    // refresh is filtered out here, and clear the list on its own.
    std::vector<std::string> out;
    const std::string refresh = text(cmd::ViewGuild{.guild_ident = "Band"});
    for (auto& line : sent())
      if (line != refresh) out.push_back(std::move(line));
    std::lock_guard lock(mu);
    commands.clear();
    return out;
  }

  node::SessionHandle session;
};

// The session lock is held by this thread while the module runs on another one. A module that took
// the lock while switched off would block, and the test would hang in join() instead of failing an
// expectation.
TEST_F(GuildRun, OffTakesNoLockAndSendsNothing) {
  settings.auto_guild = false;
  set_watch(session);
  std::unique_lock held(session->lock);
  core::Result<void> result;
  std::thread other([&] { result = run_now(); });
  other.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(sent_now().empty());
}

// The fixture's own run did the first refresh, so the count starts there: nothing at 0 s and 299
// s, one request at exactly 300 s. It reads sent(), since sent_now() drops this very request.
TEST_F(GuildRun, RefreshesTheGuildScreenEveryFiveMinutes) {
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent().empty());
  clock->advance(seconds(299));
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent().empty());
  clock->advance(seconds(1));
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent(), std::vector<std::string>{text(cmd::ViewGuild{.guild_ident = "Band"})});
}

TEST_F(GuildRun, ARefusedGuildScreenWaitsOutItsBackOffAlsoBeforeAReadyUp) {
  bot::module::forget_all_memories_for_tests();
  settings.auto_guild_attack = true;
  settings.guild_fights_attack = true;
  settings.guild_min_wait_mins = 0;
  settings.guild_max_wait_mins = 0;
  const std::string view = text(cmd::ViewGuild{.guild_ident = "Band"});
  clock->advance(seconds(300));
  // From here on the server refuses with this text until the refusal is reset. The module takes
  // the length of its pause from the words, here an hour, and the run itself still counts as a
  // success.
  refusal = "cannot do this right now";
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent(), std::vector<std::string>{view});
  commands.clear();
  // The refreshes due every five minutes of the hour the words ask for stay in.
  for (int cycle = 0; cycle < 11; ++cycle) {
    // Eleven steps of 300 s reach 3300 s after the refusal, which is still inside the hour.
    clock->advance(seconds(300));
    EXPECT_TRUE(run_now());
    EXPECT_TRUE(sent().empty()) << cycle;
  }
  // A ready-up within the hour joins without the look before it.
  refusal.reset();
  guild().attacking = gs::GuildFightTarget{55, now() + minutes(30)};
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent(), std::vector<std::string>{text(cmd::GuildJoinAttack{})});
  commands.clear();
  // This step completes the 3600 s, so the screen is asked for again. The join is not repeated
  // although the fight is still 25 minutes away, because the ready-up is remembered.
  clock->advance(seconds(300));
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent(), std::vector<std::string>{view});
}

// Two runs in a row log one line, and the next one comes 60 minutes later. The gate is still
// unused when the test starts, as the fixture's first run had a guild.
TEST_F(GuildRun, WithoutAGuildItStandsDownAndSaysSoOnceAnHour) {
  state().guild.reset();
  LogCapture logs;
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(run_now());
  const std::string line =
      "Guild [" + key() +
      "]: standing down, the game state has no guild for this character. Everything below this point — the portal, the war, the raid and the hydra — needs one.";
  EXPECT_EQ(logs.messages(kTarget), std::vector<std::string>{line});
  clock->advance(minutes(60));
  EXPECT_TRUE(run_now());
  EXPECT_EQ(logs.messages(kTarget).size(), 2u);
  EXPECT_TRUE(sent_now().empty());
}

// The throttle counts from the attempt, not from a success: after the refused founding nothing is
// sent at 239 s, and the next try goes out at 240 s. A refusal does not fail the run.
TEST_F(GuildRun, FoundsAGuildAtMostEveryFourMinutes) {
  state().guild.reset();
  settings.guild_auto_found = true;
  answer("error:name taken");
  LogCapture logs;
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now(), std::vector<std::string>{text(cmd::GuildFound{.name = "Korva 127"})});
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info),
      (std::vector<std::string>{"Guild: founding \"Korva 127\"",
                                "Guild: cannot found one yet (Server responded with error: name taken)"}));
  clock->advance(seconds(239));
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  clock->advance(seconds(1));
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now().size(), 1u);
  // Two attempts were made but only the second was accepted, so the single notice shows that a
  // refused founding posts none.
  ASSERT_EQ(notices(key()).size(), 1u);
  EXPECT_EQ(notices(key())[0].template_text, "Founded the guild {guild}");
}

// A refused portal is held back for 3600 s but does not use up the day: the second try goes out on
// the same day, at 13:00. The one notice belongs to that accepted fight.
TEST_F(GuildRun, ARefusedPortalWaitsAnHour) {
  settings.auto_guild_portal = true;
  state().character.level = 99;
  guild().portal.life_percentage = 40;
  answer("error:not now");
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now(), std::vector<std::string>{text(cmd::GuildPortalBattle{})});
  clock->advance(seconds(3599));
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  clock->advance(seconds(1));
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now(), std::vector<std::string>{text(cmd::GuildPortalBattle{})});
  ASSERT_EQ(notices(key()).size(), 1u);
  EXPECT_EQ(notices(key())[0].template_text, "Fought the daily Guild Portal");
}

// The portal is free once a day: one fought is not fought again that day, even where the answer leaves
// the member row without the day's fight.
TEST_F(GuildRun, ThePortalIsFoughtOnceADayWhateverTheMemberRowShows) {
  settings.auto_guild_portal = true;
  state().character.level = 99;
  guild().portal.life_percentage = 40;
  std::size_t fights = 0;
  // Five cycles ten minutes apart run from 12:00 to 12:40, all on one local day, so only the first
  // may fight. The extra 24 hours after the loop lead to 12:50 on the next day, when the fight is
  // free again.
  for (int cycle = 0; cycle < 5; ++cycle) {
    EXPECT_TRUE(run_now());
    const auto sent = sent_now();
    fights += static_cast<std::size_t>(std::count(sent.begin(), sent.end(), text(cmd::GuildPortalBattle{})));
    clock->advance(minutes(10));
  }
  EXPECT_EQ(fights, 1u);
  clock->advance(std::chrono::hours(24));
  EXPECT_TRUE(run_now());
  const auto next_day = sent_now();
  EXPECT_EQ(std::count(next_day.begin(), next_day.end(), text(cmd::GuildPortalBattle{})), 1);
}

// Follows one fight through its whole course: first sighting at 12:00, silence until the drawn
// minute, a join that the server refuses, and the retry that succeeds.
TEST_F(GuildRun, ReadiesUpAtTheSeededMomentAndOnlyOnce) {
  const LocalTime fight = now() + minutes(30);
  const std::int64_t fight_unix = unix_seconds(fight, *clock);
  const std::int64_t wait = plan_seeded(Battle::Attack, fight, 10, 20);
  LogCapture logs;
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  const auto info = logs.messages(kTarget, Level::Info);
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(
      info.back(),
      fmt::format("Guild: readying up for the attack in {} min (fight at 12:30, first seen 12:00)", wait));
  // One second before the drawn moment nothing but a screen refresh may go out. That refresh is
  // due by now, since the wait is at least ten minutes.
  clock->advance(minutes(wait) - seconds(1));
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  clock->advance(seconds(1));
  commands.clear();
  // The two scripted answers go to the look at the guild screen and to the join after it, so the
  // error hits the join.
  answer("a:1");
  answer("error:no");
  EXPECT_FALSE(run_now());
  // Read with sent() because the look before the join is the same request as the periodic refresh,
  // which sent_now() would drop. The refresh went out a second ago, so this look comes from the
  // ready-up itself.
  const auto joined = sent();
  ASSERT_GE(joined.size(), 2u);
  EXPECT_EQ(joined[joined.size() - 2], text(cmd::ViewGuild{.guild_ident = "Band"}));
  EXPECT_EQ(joined.back(), text(cmd::GuildJoinAttack{}));
  commands.clear();
  const std::string memo = memo_key(key(), Battle::Attack, fight_unix);
  // A refused join is not recorded as done. If it were, the next run would leave the fight out and
  // the character would miss it.
  EXPECT_FALSE(GuildFightMemo::joined(memo, fight_unix - 60));
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now().back(), text(cmd::GuildJoinAttack{}));
  EXPECT_TRUE(GuildFightMemo::joined(memo, fight_unix - 60));
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  // The memo keeps the first sighting and the ready-up.
  const std::string file = GuildFightMemo::stored_text();
  // One line per fight: its key, the first sighting and the ready-up. The fight is at 12:30, so
  // 1800 s before it is 12:00, and the ready-up is the drawn number of minutes later.
  EXPECT_EQ(file, fmt::format("{}|{}|{}\n", memo, fight_unix - 1800, fight_unix - 1800 + wait * 60));
}

// The wait of 600 minutes would end long after a fight that is five minutes away, so it is cut to
// one minute before the start. That is four minutes from now: nothing at 3:59, the join at 4:00.
TEST_F(GuildRun, ReadyTimeNeverLaterThanAMinuteBeforeTheFight) {
  settings.auto_guild_defense = true;
  settings.guild_fights_def = true;
  settings.guild_min_wait_mins = 600;
  settings.guild_max_wait_mins = 600;
  guild().defending = gs::GuildFightTarget{55, now() + minutes(5)};
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  clock->advance(minutes(4) - seconds(1));
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  clock->advance(seconds(1));
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now().back(), text(cmd::GuildJoinDefense{}));
}

// The bounds are not set here, so the case rests on their defaults being 0. The fight is five
// hours off, yet the join goes out in the first cycle.
TEST_F(GuildRun, BothBoundsZeroReadiesUpAtOnce) {
  settings.auto_guild_attack = true;
  settings.guild_fights_attack = true;
  guild().attacking = gs::GuildFightTarget{55, now() + hours(5)};
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now().back(), text(cmd::GuildJoinAttack{}));
}

// A fight's date is read through the server's clock offset, which an answer that took long to arrive
// moves by as long: the same fight read off by up to a minute is the fight readied for, hours later is a
// new one.
TEST_F(GuildRun, AFightReadOffByALateAnswerIsReadiedForOnce) {
  settings.auto_guild_attack = true;
  settings.guild_fights_attack = true;
  const LocalTime fight = now() + minutes(30);
  guild().attacking = gs::GuildFightTarget{55, fight};
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now(), std::vector<std::string>{text(cmd::GuildJoinAttack{})});
  // Offsets on both sides of the remembered time are tried, up to 59 s, with the clock moving on
  // 20 s each time. None may count as a new fight, or the bot would join again after every slow
  // answer.
  for (const seconds off : {seconds(25), seconds(-25), seconds(59), seconds(-59), seconds(3), seconds(0)}) {
    clock->advance(seconds(20));
    guild().attacking = gs::GuildFightTarget{55, fight + off};
    EXPECT_TRUE(run_now());
    EXPECT_TRUE(sent_now().empty()) << off.count();
  }
  // The stored line still carries the time first read, not the shifted ones. Sighting and ready-up
  // are both 12:00, because there was no wait.
  const std::int64_t fight_unix = unix_seconds(fight, *clock);
  EXPECT_EQ(GuildFightMemo::stored_text(),
            fmt::format("{}|{}|{}\n", memo_key(key(), Battle::Attack, fight_unix), fight_unix - 1800,
                        fight_unix - 1800));
  // The first fight is over at 13:00. The new one has the same opponent 55, so the opponent alone
  // does not tell fights apart; the time six hours later does.
  at(2026, 12, 16, 13, 0);
  guild().attacking = gs::GuildFightTarget{55, fight + hours(6)};
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now(), std::vector<std::string>{text(cmd::GuildJoinAttack{})});
}

TEST_F(GuildRun, AFightReadALittleOffKeepsItsReadyMoment) {
  const LocalTime fight = now() + minutes(30);
  // The lower bound of 1 keeps the first run silent. The upper bound of 25 stays below the 29
  // minutes at which the last-minute limit would take over, so the join below can only come from
  // the drawn wait.
  const std::int64_t wait = plan_seeded(Battle::Defense, fight, 1, 25);
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  clock->advance(minutes(wait));
  // Read 40 s late now: the seed is the remembered fight's, so the moment is still now.
  guild().defending = gs::GuildFightTarget{55, fight + seconds(40)};
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now(), std::vector<std::string>{text(cmd::GuildJoinDefense{})});
}

// Slot times are minutes of the day: 1200 is 20:00. The attack is due from 20:01 to 21:30, both
// included, and goes to the first name in the favourites list.
TEST_F(GuildRun, ScheduledAttackDueFromOneMinuteAfterItsSlotForNinetyMinutes) {
  settings.start_guild_fight_1 = true;
  settings.start_guild_fights_time_1 = 1200;
  settings.guild_fights_favorite_guilds = {"Rivals", "Others"};
  // A next possible attack in the past leaves the way free. The state stays as placed here after
  // an attack is sent, so each later case in the window sends one again.
  guild().next_attack_possible = now() - hours(30);
  const std::pair<std::pair<int, int>, bool> cases[] = {
      {{20, 0}, false}, {{20, 1}, true}, {{21, 30}, true}, {{21, 31}, false}, {{19, 59}, false}};
  for (const auto& [hm, due] : cases) {
    at(2026, 12, 16, hm.first, hm.second);
    EXPECT_TRUE(run_now());
    const auto s = sent_now();
    EXPECT_EQ(!s.empty() && s.back() == text(cmd::GuildAttack{.guild = "Rivals"}), due)
        << hm.first << ":" << hm.second;
  }
  // A slot past the day's end counts by its minute of the day (no unsigned wrap-around).
  settings.start_guild_fights_time_1 = 3 * 1440 + 1200;
  // 3 * 1440 + 1200 is 5520, whose remainder by 1440 is 1200 again. The slot is therefore 20:00,
  // and 20:30 lies in its window.
  at(2026, 12, 16, 20, 30);
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now(), std::vector<std::string>{text(cmd::GuildAttack{.guild = "Rivals"})});
}

// Day 3 is Wednesday, the 16th and the 23rd here, and 1200 is 20:00. The twelve hours run across
// midnight: Thursday 07:59:59 still belongs to Wednesday's raid and 08:00:00 does not. Tuesday
// evening must not count, although its time of day would fit.
TEST_F(GuildRun, WeeklyRaidDueForTwelveHoursFromItsStart) {
  settings.start_reoccurring_guild_raid_day = 3;
  settings.start_reoccurring_guild_raid_time = 1200;
  guild().next_attack_possible = now() - hours(30);
  struct Case {
    unsigned day;
    int hh, mm, ss;
    bool due;
  };
  const Case cases[] = {{16, 19, 59, 59, false}, {16, 20, 0, 0, true}, {17, 7, 59, 59, true},
                        {17, 8, 0, 0, false},    {23, 20, 0, 0, true}, {15, 21, 0, 0, false}};
  for (const Case& c : cases) {
    at(2026, 12, c.day, c.hh, c.mm, c.ss);
    EXPECT_TRUE(run_now());
    const auto s = sent_now();
    EXPECT_EQ(!s.empty() && s.back() == text(cmd::GuildRaid{}), c.due) << c.day << " " << c.hh << ":" << c.mm;
  }
  for (const auto& [d, t] : {std::pair<int, int>{0, 1200}, {3, 0}}) {
    settings.start_reoccurring_guild_raid_day = static_cast<std::uint8_t>(d);
    settings.start_reoccurring_guild_raid_time = static_cast<std::uint32_t>(t);
    at(2026, 12, 16, 20, 0);
    EXPECT_TRUE(run_now());
    EXPECT_TRUE(sent_now().empty());
  }
}

TEST_F(GuildRun, OneOffRaidWithinTwelveHours) {
  settings.start_guild_raid = true;
  // 13:00 at +01:00 is 12:00 UTC, exactly the fixture's present, so the raid is due from the very
  // moment it names.
  settings.start_guild_raid_datetime = "2026-12-16 13:00:00+01:00";
  guild().next_attack_possible = now() - hours(1);
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now(), std::vector<std::string>{text(cmd::GuildRaid{})});
  settings.start_guild_raid_datetime = "2026-12-16 13:00:00";  // no offset: skipped
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
}

// A blank emblem counts as none. The check still uses up its 24 hours, so adding an emblem right
// afterwards changes nothing until 86400 s have passed.
TEST_F(GuildRun, DescriptionThrottleIsUsedUpWithoutAnEmblem) {
  settings.guild_auto_info = true;
  settings.guild_info_text = "We are level {level}";
  guild().emblem.raw = " ";
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  guild().emblem.raw = "e1";
  clock->advance(seconds(86399));
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  clock->advance(seconds(1));
  EXPECT_TRUE(run_now());
  const auto s = sent_now();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), text(cmd::GuildSetInfo{.description = "We are level 100", .emblem = {"e1"}}));
}

// The character is level 100 and the spread 10, so 105 is in reach and 111 is not; Guilded drops
// out for having a guild. Of the two left, Strong goes first with 500 attributes against 10.
TEST_F(GuildRun, InvitesTheStrongestGuildlessPlayerOnceAndNotAFullGuild) {
  settings.guild_auto_invite = true;
  settings.guild_invite_max_per_day = 5;
  settings.guild_invite_level_spread = 10;
  scrapbook_cache::access(
      key(),
      [](scrapbook_cache::ScrapbookCache& c) {
        c.rows["Weak"] = {.attribute_total = 10, .level = 100};
        c.rows["Strong"] = {.attribute_total = 500, .level = 105};
        c.rows["Guilded"] = {.guild = "X", .attribute_total = 900, .level = 100};
        c.rows["TooHigh"] = {.attribute_total = 900, .level = 111};
      },
      *clock);
  // The server refuses Strong, yet the next run goes on to Weak: an invitation counts as made once
  // it is tried, so a refused player does not block the others.
  answer("error:refused");
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now(), std::vector<std::string>{text(cmd::GuildInvitePlayer{.name = "Strong"})});
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now(), std::vector<std::string>{text(cmd::GuildInvitePlayer{.name = "Weak"})});
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());

  // Forgets the invited names and the day's count, so both candidates are open again. Otherwise
  // the silence below could come from memory and not from the full guild.
  forget_guild_memory();
  // Hero plus 49 made-up members gives 50, the size at which no more invitations go out.
  while (guild().members.size() < 50)
    guild().members.push_back({.name = "m" + std::to_string(guild().members.size())});
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
}

// An invited player stays invited while the account's pool holds them and is forgotten with them: a year of
// invitations leaves no more names behind than the pool holds.
TEST_F(GuildRun, AnInvitedPlayerIsForgottenOnceThePoolIs) {
  settings.guild_auto_invite = true;
  // Thirty invitations go out on one day because the clock stands still, so the daily limit has to
  // lie well above that.
  settings.guild_invite_max_per_day = 1000;
  settings.guild_invite_level_spread = 0;
  auto only_in_pool = [&](const std::string& name) {
    scrapbook_cache::access(
        key(),
        [&](scrapbook_cache::ScrapbookCache& c) {
          c.rows.clear();
          c.rows[name] = {.attribute_total = 10, .level = 100};
        },
        *clock);
  };
  // Asks for the memory afresh on each call, so it counts what the module holds after the latest
  // run.
  auto remembered = [&] { return module::memory_of(key()).of<GuildMemory>().invited.get().size(); };
  // The pool holds one new name per round. The count stays at 1 and does not grow to 30, because
  // the previous name left the pool and is dropped from the memory.
  for (int n = 0; n < 30; ++n) {
    const std::string name = "Player" + std::to_string(n);
    only_in_pool(name);
    EXPECT_TRUE(run_now());
    EXPECT_EQ(sent_now(), std::vector<std::string>{text(cmd::GuildInvitePlayer{.name = name})});
    EXPECT_EQ(remembered(), 1u) << name;
  }
  // While the pool holds the player, they are not asked again.
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  EXPECT_EQ(remembered(), 1u);
}

// At 21:30 two and a half hours of the day are left. Five fights do not fit in that time, so the
// cooldown of ten minutes is skipped with a mushroom; two fights do fit, so the module waits.
TEST_F(GuildRun, HydraRushesWithMushroomsWhenTheFightsOutlastTheHours) {
  settings.auto_guild_hydra = true;
  settings.guild_hydra_rush_before_midnight = true;
  state().character.mushrooms = 10;
  guild().pet_id = 2;
  at(2026, 12, 16, 21, 30);
  guild().hydra.next_battle = now() + minutes(10);
  guild().hydra.remaining_fights = 5;
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now().back(), text(cmd::GuildPetBattle{.use_mushroom = true}));
  guild().hydra.remaining_fights = 2;
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  // With the cooldown over the fight is free, and no mushroom may be spent even though rushing is
  // switched on.
  guild().hydra.next_battle = now() - seconds(1);
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now().back(), text(cmd::GuildPetBattle{.use_mushroom = false}));
}

// The refusal that names the catapult's maximum is an expected end: the run succeeds and the day
// is marked. The mark goes by the local day, so loading starts again at midnight, not 24 hours
// later.
TEST_F(GuildRun, AFullCatapultEndsTheDaysLoading) {
  settings.guild_donate_mushrooms = true;
  state().character.mushrooms = 10;
  answer("error:catapult max");
  LogCapture logs;
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now(), std::vector<std::string>{text(cmd::GuildLoadMushrooms{})});
  EXPECT_TRUE(logs.contains("Guild: the catapult is full; no more mushrooms to load today"));
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  at(2026, 12, 17, 0, 0);
  // Another refusal is not taken for a full catapult and makes the run fail.
  answer("error:something else");
  EXPECT_FALSE(run_now());
  EXPECT_EQ(sent_now().back(), text(cmd::GuildLoadMushrooms{}));
}

TEST_F(GuildRun, BuysASkillWithSilverLeftAfterTheReserve) {
  settings.guild_upgrade_master = true;
  settings.save_money = true;
  // One gold is 100 silver, so with a price of 500 the character needs 600. At 599 only 99 would
  // remain and nothing is bought; at 600 exactly the reserve remains, which is enough.
  settings.min_gold = 1;
  guild().own_instructor_skill = 7;
  guild().upgrade_price[gs::GuildSkill::Instructor] = {500, 0};
  state().character.silver = 599;
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  state().character.silver = 600;
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now(), std::vector<std::string>{text(
                            cmd::GuildIncreaseSkill{.skill = gs::GuildSkill::Instructor, .current = 7})});
  // Now the price itself asks for a mushroom. The character has five, so it is the switched-off
  // setting that stops the purchase, not a shortage.
  guild().upgrade_price[gs::GuildSkill::Instructor] = {500, 1};
  state().character.mushrooms = 5;
  LogCapture logs;
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  EXPECT_TRUE(logs.contains(
      "Guild: the next Instructor upgrade costs mushrooms. Left alone:                  \"Guild upgrades may cost mushrooms\" is off (Settings, Mushrooms)."));
}

// Builds a group save of zeros with a 1 in fields 3 and 314. `value` takes the place of field
// `changed_at` and wins over those two, so two saves made with the same size and position differ
// in that field alone.
std::string group_save(std::size_t fields, std::size_t changed_at, const std::string& value) {
  std::string save;
  for (std::size_t i = 0; i < fields; ++i)
    save += (i ? "/" : "") + (i == changed_at ? value : std::string(i == 3 ? "1" : i == 314 ? "1" : "0"));
  return save;
}

TEST_F(GuildRun, AReadyUpLogsWhatTheAnswersSay) {
  settings.auto_guild_attack = true;
  settings.guild_fights_attack = true;
  guild().attacking = gs::GuildFightTarget{55, now() + hours(2)};
  // The first answer goes to the look before the join, the second to the join. They differ only in
  // field 445, which is 445 plus row 0 for the sole member Hero, so both the report and the
  // comparison name exactly that change.
  answer("owngroupsave:" + group_save(450, 445, "0") + "&owngroupmember:Hero");
  answer("owngroupsave:" + group_save(450, 445, "10") + "&owngroupmember:Hero");
  LogCapture logs;
  EXPECT_TRUE(run_now());
  const auto info = logs.messages(kTarget, Level::Info);
  ASSERT_GE(info.size(), 3u);
  EXPECT_EQ(info[info.size() - 3], "Guild: readying up for the attack");
  EXPECT_EQ(info[info.size() - 2],
            "Guild: the attack answer says: 450 fields, attack 0/0, defence 0/0, battles_joined row 0 -> 10");
  EXPECT_EQ(info.back(), "Guild: the attack command changed: 450 fields, 1 changed — 445: 0 -> 10");
  // Keeping raw answers is switched on only around the ready-up. Both the flag and the stored text
  // must be gone afterwards, or the session would go on holding an answer nobody reads.
  EXPECT_FALSE(session->session.keep_raw_answer);
  EXPECT_FALSE(session->session.raw_answer);
}

// The reason for waiting is logged at Info once for the two runs, while nothing is sent. The
// thirst of 600 s is what holds the fight back.
TEST_F(GuildRun, HydraSaysWhyItWaitsOnceAnHour) {
  settings.auto_guild_hydra = true;
  settings.guild_hydra_after_quests = true;
  guild().pet_id = 2;
  guild().hydra.remaining_fights = 3;
  state().tavern.thirst_for_adventure_sec = 600;
  bot::module::forget_all_memories_for_tests();  // the fixture's first run used the hourly gate up
  LogCapture logs;
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(run_now());
  EXPECT_TRUE(sent_now().empty());
  std::vector<std::string> hydra_lines;
  // Only the hydra's own lines are compared, so other Info messages of the same run do not matter.
  for (const auto& line : logs.messages(kTarget, Level::Info))
    if (line.starts_with("Guild/hydra")) hydra_lines.push_back(line);
  EXPECT_EQ(
      hydra_lines,
      std::vector<std::string>{
          "Guild/hydra: nicht gekaempft, weil \"fight the hydra after questing\" is on and there is still thirst left, so it waits              (and goes anyway just before midnight, because unused fights are lost at the day              boundary)."});
  const auto debug = logs.messages(kTarget, Level::Debug);
  EXPECT_NE(
      std::find(
          debug.begin(), debug.end(),
          "Guild/hydra: holding until questing is done (\"after quests\" is on,                      thirst 600s left)"),
      debug.end());
  // Nine minutes before midnight the fight goes ahead although the thirst is unchanged, since
  // unused fights expire with the day. It costs no mushroom.
  at(2026, 12, 16, 23, 51);
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now(), std::vector<std::string>{text(cmd::GuildPetBattle{.use_mushroom = false})});
}

// Both guilds have one member and an average level of 100. The estimate for this even match meets
// a minimum of 50 but not one of 55, which is why the same board first leads to an attack and then
// to a raid.
TEST_F(GuildRun, TheAdviserDeclaresABattleOnTheBoard) {
  settings.guild_adviser_auto = true;
  settings.guild_adviser_min_win_pct = 50;
  settings.guild_adviser_raid_below_pct = 45;
  guild().rank = 10;
  guild().next_attack_possible = now() - hours(1);
  gs::FightableGuild board;
  board.name = "Rivals";
  board.number_of_members = 1;
  board.members_average_level = 100;
  board.rank = 8;
  guild().fightable_guilds = {board};
  EXPECT_TRUE(run_now());
  // The board is fetched before the decision, in this order. The default answer leaves the guild
  // placed above on the board, so the advice works with it.
  EXPECT_EQ(sent_now(), (std::vector<std::string>{text(cmd::GuildGetFightableTargets{}),
                                                  text(cmd::GuildAttack{.guild = "Rivals"})}));
  ASSERT_EQ(notices(key()).size(), 1u);
  EXPECT_EQ(notices(key())[0].template_text, "Guild adviser: attacking {guild}");
  settings.guild_adviser_min_win_pct = 55;
  EXPECT_TRUE(run_now());
  EXPECT_EQ(sent_now(),
            (std::vector<std::string>{text(cmd::GuildGetFightableTargets{}), text(cmd::GuildRaid{})}));
}

// Six cycles five seconds apart fetch the board once. When the advice is to wait, the board rests
// for half an hour; in the test above, where something was declared, the next run fetched it again
// at once.
TEST_F(GuildRun, ABoardWithNothingToActOnIsLookedAtAgainOnlyAfterHalfAnHour) {
  settings.guild_adviser_auto = true;
  guild().rank = 10;
  guild().next_attack_possible = now() - hours(1);
  guild().fightable_guilds.clear();  // an empty board: the advice is to wait
  int fetched = 0;
  for (int cycle = 0; cycle < 6; ++cycle) {
    EXPECT_TRUE(run_now());
    for (const auto& line : sent_now())
      fetched += line == text(cmd::GuildGetFightableTargets{});
    clock->advance(std::chrono::seconds(5));
  }
  EXPECT_EQ(fetched, 1);
  clock->advance(std::chrono::minutes(30));
  EXPECT_TRUE(run_now());
  const auto sent = sent_now();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), text(cmd::GuildGetFightableTargets{})), 1);
}

}  // namespace
}  // namespace korva_sf_lib::bot::guild
