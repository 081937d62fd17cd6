// The guild buttons' states: what each press means for a given game state, and the memo entry a
// successful sign-up leaves.
#include "app/bot/guild/guild_buttons.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/bot/guild/guild_memo.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate/guild.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::guild {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using korva_sf_core::clock::LocalTime;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::string_view kKey = "https://s1.x/|Hero";

// Flattens both kinds of answer to text, so a case can expect a state word or a command name in
// the same field.
std::string show(const GuildButtonState& s) {
  if (const auto* w = std::get_if<std::string_view>(&s)) return std::string(*w);
  return std::string(std::get<cmd::Command>(s).variant_name());
}

class GuildButtons : public ::testing::Test {
 protected:
  // The temporary directory must be in place before the memo is used, or it would work in the real
  // configuration directory.
  GuildButtons() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    GuildFightMemo::reset_for_tests();
    // Local and Unix time differ by five hours, so a key built without the offset would not match.
    // The local time is read after this, so that it includes the offset.
    clock.set_local_offset(hours(-5));
    now = clock.local();
    st.character.name = "Hero";
    // The lowest level the portal accepts. With the pet, fights and portal life set here, Hydra
    // and Portal yield commands until a case takes something away.
    st.character.level = 99;
    gs::Guild g;
    g.name = "Band";
    g.pet_id = 3;
    g.hydra.remaining_fights = 2;
    g.portal.life_percentage = 50;
    st.guild = g;
  }
  // The memo is shared beyond one fixture object; entries left behind could make a later test see
  // "already".
  ~GuildButtons() override { GuildFightMemo::reset_for_tests(); }
  std::string press(Button b) { return show(button_state(st, kKey, b, now, clock)); }

  korva_testing::TempDir dir;
  korva_testing::FakeClock clock;
  LocalTime now;
  gs::GameState st;
};

TEST_F(GuildButtons, StatesByRule) {
  struct Case {
    std::string_view what;
    Button button;
    std::function<void(gs::GameState&, LocalTime)> set;
    std::string_view want;
  };
  const Case cases[] = {
      {"attack at now", Button::Attack,
       [](auto& s, auto n) {
         s.guild->attacking = {{7, n}};
       },
       "nothing_planned"},
      {"attack a second ahead", Button::Attack,
       [](auto& s, auto n) {
         s.guild->attacking = {{7, n + seconds(1)}};
       },
       "GuildJoinAttack"},
      {"defence ahead", Button::Defense,
       [](auto& s, auto n) {
         s.guild->defending = {{7, n + hours(1)}};
       },
       "GuildJoinDefense"},
      {"no defence", Button::Defense, [](auto&, auto) {}, "nothing_planned"},
      {"pet before fights", Button::Hydra,
       [](auto& s, auto) {
         // Both obstacles at once: the pet is checked first, so its word wins.
         s.guild->pet_id = 0;
         s.guild->hydra.remaining_fights = 0;
       },
       "no_pet"},
      {"no fights", Button::Hydra, [](auto& s, auto) { s.guild->hydra.remaining_fights = 0; }, "done_today"},
      {"hydra cooldown ends now", Button::Hydra, [](auto& s, auto n) { s.guild->hydra.next_battle = n; },
       "GuildPetBattle"},
      {"hydra cooldown a second on", Button::Hydra,
       [](auto& s, auto n) { s.guild->hydra.next_battle = n + seconds(1); }, "cooldown"},
      {"portal level 98", Button::Portal, [](auto& s, auto) { s.character.level = 98; }, "level"},
      {"portal dead at 99", Button::Portal, [](auto& s, auto) { s.guild->portal.life_percentage = 0; },
       "done_today"},
      {"portal fought today", Button::Portal,
       [](auto& s, auto n) { s.guild->members.push_back({.name = "Hero", .portal_fought = n - minutes(1)}); },
       "done_today"},
      {"portal row in other case", Button::Portal,
       [](auto& s, auto n) { s.guild->members.push_back({.name = "hero", .portal_fought = n}); },
       "GuildPortalBattle"},
      {"portal fought yesterday 23:59", Button::Portal,
       [](auto& s, auto n) {
         // The last minute of the day before: less than 24 hours may have passed, but only the
         // calendar day counts.
         const LocalTime yesterday = std::chrono::floor<std::chrono::days>(n) - minutes(1);
         s.guild->members.push_back({.name = "Hero", .portal_fought = yesterday});
       },
       "GuildPortalBattle"},
      {"no guild", Button::Portal, [](auto& s, auto) { s.guild.reset(); }, "no_guild"},
  };
  for (const Case& c : cases) {
    // A fresh copy, so one case's changes do not reach the next.
    gs::GameState copy = st;
    c.set(copy, now);
    EXPECT_EQ(show(button_state(copy, kKey, c.button, now, clock)), c.want) << c.what;
  }
  // The name alone does not show the mushroom flag, so the whole command is compared.
  EXPECT_EQ(std::get<cmd::Command>(button_state(st, kKey, Button::Hydra, now, clock)),
            cmd::Command(cmd::GuildPetBattle{.use_mushroom = false}));
}

TEST_F(GuildButtons, APressedAttackIsAlreadyJoinedUnderTheModulesKey) {
  const LocalTime fight = now + hours(2);
  st.guild->attacking = {{7, fight}};
  // The press itself does not mark the battle as joined; the call after it does.
  EXPECT_EQ(press(Button::Attack), "GuildJoinAttack");
  remember_fight_joined(st, kKey, Button::Attack, now, clock);
  EXPECT_EQ(press(Button::Attack), "already");
  // The key carries the battle's Unix seconds through the zone's offset (-5 h).
  const std::int64_t fight_unix = std::chrono::floor<seconds>(fight.time_since_epoch() + hours(5)).count();
  EXPECT_EQ(unix_seconds(fight, clock), fight_unix);
  // Looks the entry up under a key built directly with memo_key, which shows that the buttons
  // store it under that same key.
  EXPECT_TRUE(GuildFightMemo::joined(memo_key(kKey, Battle::Attack, fight_unix), unix_seconds(now, clock)));
  // The joined attack leaves the defence untouched, for which no battle is planned.
  EXPECT_EQ(press(Button::Defense), "nothing_planned");
}

TEST_F(GuildButtons, HydraPortalOrNoBattleRecordNothing) {
  // The fixture plans neither battle, so Attack and Defense stop at the missing fight, Hydra and
  // Portal at the button check.
  for (Button b : {Button::Hydra, Button::Portal, Button::Attack, Button::Defense})
    remember_fight_joined(st, kKey, b, now, clock);
  EXPECT_FALSE(std::filesystem::exists(dir / "korva-sf/guild_fights.txt"));
}

}  // namespace
}  // namespace korva_sf_lib::bot::guild
