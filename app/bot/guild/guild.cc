/*
 * Plays one guild pass for a character: `run` takes the session's write lock, and `Run::go` walks
 * a fixed order of tasks, from founding and the portal through battles, raids and invitations to
 * the hydra, the catapult and skill upgrades. A task that sends its closing command ends the pass,
 * so later tasks get their turn when the earlier ones had nothing to do. What must outlast a pass,
 * such as stamps, the day's counts and remembered fights, lives in `GuildMemory`, the character
 * memory and `GuildFightMemo`. The game state is fetched anew from the session and tested again
 * after steps that may have sent something. The free functions at the end hold decisions and texts
 * that need no `Run`: who to invite, what an upgrade may cost, how long to wait and how to
 * describe a raw answer.
 */
#include "app/bot/guild/guild.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "app/bot/arena/scrapbook_cache.h"
#include "app/bot/guild/guild_adviser.h"
#include "app/bot/guild/guild_buttons.h"
#include "app/bot/guild/guild_hydra.h"
#include "app/bot/guild/guild_memo.h"
#include "app/bot/guild/guild_memory.h"
#include "app/bot/module/context.h"
#include "app/bot/services/debug_form.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/refusal_holds.h"
#include "app/bot/services/refusals.h"
#include "app/bot/services/silver.h"
#include "app/bot/services/text_lines.h"
#include "app/bot/upkeep/server_start.h"
#include "app/bot/upkeep/tavern/beer.h"
#include "app/config/bot_config.h"
#include "app/records/store.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate/guild.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::guild {
namespace {

namespace core = korva_sf_core;
namespace clk = korva_sf_core::clock;
namespace cmd = korva_sf_core::command;
namespace gs = korva_sf_core::gamestate;
using core::CoreError;
using core::Result;
using gs::GameState;
using std::chrono::days;
using std::chrono::seconds;

constexpr core::log::Target kLog("korva_sf_lib::bot::guild");

// `battle_text` reports a fight against this opponent number as a raid.
constexpr std::int64_t kRaidOpponent = 1000000;
// Counted in code points, not bytes; `render_description` applies it after the level has been
// filled in.
constexpr std::size_t kDescriptionLimit = 240;

using Stamp = module::Slot<std::optional<std::int64_t>>;

// Yes when nothing is stamped or `period` has passed since the stamp; a yes stamps it with now.
bool period_allows(Stamp& stamp, std::int64_t now, std::int64_t period) {
  // The stamp is set before the caller acts, so an attempt that then fails uses up the period too.
  // With a period of 240 and a stamp at 1000, calls up to 1239 get a no and the call at 1240 gets
  // a yes and becomes the new stamp.
  return stamp.access([&](std::optional<std::int64_t>& at) {
    if (at && now - *at < period) return false;
    at = now;
    return true;
  });
}

// Folds A to Z and nothing else; bytes outside ASCII must match exactly, so an accented capital
// and its small form count as different.
bool ascii_equal_ci(std::string_view a, std::string_view b) {
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return low(x) == low(y); });
}

// Subtracting the start of the day leaves the time since local midnight; seconds are cut off, not
// rounded.
std::string hh_mm(clk::LocalTime t) {
  const auto day = std::chrono::floor<days>(t);
  const std::chrono::hh_mm_ss hms(std::chrono::floor<seconds>(t - day));
  return fmt::format("{:02}:{:02}", hms.hours().count(), hms.minutes().count());
}

std::string dd_mm_hh_mm(clk::LocalTime t) {
  const std::chrono::year_month_day ymd(std::chrono::floor<days>(t));
  return fmt::format("{:02}.{:02} {}", static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                     hh_mm(t));
}

// A fight dated exactly now already reads as "past", which matches `ready_up`, where the date must
// lie strictly ahead.
std::string battle_text(const std::optional<gs::GuildFightTarget>& fight, clk::LocalTime now) {
  if (!fight) return "none";
  return fmt::format("against {} at {} (raid: {}, {})", fight->other, dd_mm_hh_mm(fight->date),
                     fight->other == kRaidOpponent, fight->date > now ? "ahead" : "past");
}

// The answer's parts "key:value", the key cut at the first '.' or '('.
std::vector<std::pair<std::string_view, std::string_view>> answer_parts(std::string_view answer) {
  // Keys and values are views into `answer`, so that string must outlive the result. Parts without
  // a colon are dropped, while repeated keys stay in their order and the caller decides which one
  // counts.
  std::vector<std::pair<std::string_view, std::string_view>> out;
  std::size_t from = 0;
  while (from <= answer.size()) {
    // Taking the minimum turns "no further &" into the end of the string. The last part then sets
    // `from` one past the size, which ends the loop.
    const std::size_t amp = std::min(answer.find('&', from), answer.size());
    const std::string_view part = answer.substr(from, amp - from);
    from = amp + 1;
    const std::size_t colon = part.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = part.substr(0, colon);
    key = key.substr(0, key.find_first_of(".("));
    // "owngroupsave.x:1/2" gives the key "owngroupsave" and the value "1/2". The split is at the
    // first colon, so later colons stay in the value.
    out.emplace_back(key, part.substr(colon + 1));
  }
  return out;
}

// Empty fields are kept because callers address fields by position: "1/ 2/" gives "1", "2" and "".
// An empty input still gives one empty field.
std::vector<std::string_view> split_trimmed(std::string_view value, char sep) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = value.find(sep, from);
    out.push_back(
        trim_spaces(value.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from)));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return out;
}

// A field beyond the end prints as "-", so an answer shorter than expected can still be logged
// without reading out of range.
std::string_view field_or_dash(const std::vector<std::string_view>& fields, std::size_t i) {
  return i < fields.size() ? fields[i] : std::string_view("-");
}

// The first part with either key wins. The fields come from views into `answer`, and nullopt means
// that no such part was found.
std::optional<std::vector<std::string_view>> group_fields(std::string_view answer) {
  for (const auto& [key, value] : answer_parts(answer))
    if (key == "owngroupsave" || key == "othergroup") return split_trimmed(value, '/');
  return std::nullopt;
}

// A skill missing from the price table gets a default price object, so callers need no separate
// check for it.
gs::GuildSkillPrice skill_price(const gs::Guild& guild, gs::GuildSkill skill) {
  const auto it = guild.upgrade_price.find(skill);
  return it == guild.upgrade_price.end() ? gs::GuildSkillPrice{} : it->second;
}

// `state.guild` must be set. The result points into the member list, so it must not be kept across
// anything that may change the state.
const gs::GuildMember* own_row_ci(const GameState& state) {
  for (const gs::GuildMember& m : state.guild->members)
    if (ascii_equal_ci(m.name, state.character.name)) return &m;
  return nullptr;
}

// A missing state, a missing guild and a guild with an empty name all count as being without one.
bool in_guild(const GameState* state) {
  return state && state->guild && !state->guild->name.empty();
}

// One run: the session's write lock is held throughout, the clock is read once.
class Run {
 public:
  // Settings, key, clock, session and memories are kept as references, so the context must outlive
  // the run.
  explicit Run(const module::ModuleContext& ctx)
      : s_(ctx.settings),
        key_(ctx.character_key),
        clock_(*ctx.env.clock),
        utc_(clock_.utc()),
        now_(clock_.to_local(utc_)),
        now_unix_(std::chrono::floor<seconds>(utc_).time_since_epoch().count()),
        session_(ctx.session->session),
        memory_(ctx.memory.of<GuildMemory>()),
        character_memory_(ctx.memory) {}

  Result<void> go();

 private:
  // `mushrooms`: what the gate granted the command.
  Result<GameState*> send(const cmd::Command& c, std::uint32_t mushrooms = 0) {
    return mushroom_budget::send_granted(session_, c, key_, mushrooms, s_, clock_);
  }
  Result<void> send_end(const cmd::Command& c, std::uint32_t mushrooms = 0) {
    auto sent = send(c, mushrooms);
    if (!sent) return core::fail(std::move(sent.error()));
    return {};
  }
  // Reads the session's pointer afresh on each call. It can be null, which is why `go` tests it
  // again between steps.
  GameState* state() { return session_.gamestate.get(); }
  module::CharacterMemory& memory() const { return character_memory_; }
  // An unset time counts as not past, so an attack time that is not known blocks the raid and the
  // attack.
  bool past(const std::optional<clk::LocalTime>& t) const { return t && *t < now_; }
  // Days since the epoch in local time, so the day marks that are compared with it expire at local
  // midnight.
  days today() const { return std::chrono::floor<days>(now_).time_since_epoch(); }
  seconds time_of_day() const { return std::chrono::floor<seconds>(now_ - std::chrono::floor<days>(now_)); }

  // For the steps that return an optional, nullopt lets `go` move on to the next step, while a
  // value ends the run with that result, be it success or failure.
  std::optional<Result<void>> found(const GameState& st);
  std::optional<Result<void>> portal(const GameState& st);
  void battle_overview(const GameState& st);
  std::optional<Result<void>> ready_up(Battle b);
  Result<void> join(Battle b, const std::string& memo);
  std::optional<Result<void>> raids(const GameState& st);
  std::optional<Result<void>> description(const GameState& st);
  std::optional<Result<void>> invitation(const GameState& st);
  std::optional<Result<void>> adviser();
  std::optional<Result<void>> hydra(const GameState& st);
  std::optional<Result<void>> catapult(const GameState& st);

  const config::BotConfig& s_;
  const std::string& key_;
  // Fields are initialised in the order of their declaration, and `utc_`, `now_` and `now_unix_`
  // are each computed from fields above them. Moving one would read a field before it is set.
  const clk::Clock& clock_;
  const clk::UtcTime utc_;
  const clk::LocalTime now_;
  const std::int64_t now_unix_;
  core::Session& session_;
  GuildMemory& memory_;
  module::CharacterMemory& character_memory_;
};

Result<void> Run::go() {
  if (GameState* st = state()) {
    // This step comes before the guild test, so it also gets its say for a character without a
    // guild. If it returns an order, that order is the whole run.
    if (auto c =
            server_start::guild_step(*st, s_, key_, st->character.name, session_.server_url.text(), clock_))
      return send_end(c->command, c->mushrooms);
  }
  if (in_guild(state())) {
    // The monotonic clock keeps the five-minute gap right when the wall clock is set. The stamp is
    // written before the request, so a failed view also waits for the next slot.
    const auto mono = clock_.monotonic();
    const bool due = memory_.view_refreshed.access([&](std::optional<clk::Instant>& refreshed) {
      if (refreshed && mono - *refreshed < seconds(300)) return false;
      refreshed = mono;
      return true;
    });
    if (due) {
      // A refused view waits out its back-off, here and before a ready-up.
      if (auto sent = send_unless_refused(session_, cmd::ViewGuild{.guild_ident = state()->guild->name}, key_,
                                          clock_);
          !sent)
        kLog.debug("Guild: could not open the guild screen: {}", sent.error().to_string());
    }
  }
  if (!state()) return core::fail(CoreError::empty_response());
  // Without a guild the run ends here in either case, because the steps below dereference `guild`.
  if (!in_guild(state())) {
    if (auto done = found(*state())) return *done;
    return {};
  }
  if (auto done = portal(*state())) return *done;
  if (!state()) return core::fail(CoreError::empty_response());
  battle_overview(*state());
  if (auto done = ready_up(Battle::Attack)) return *done;
  if (auto done = ready_up(Battle::Defense)) return *done;
  // A refused portal fight lets the run continue, so the guild is tested again before the steps
  // that dereference it. Having no guild any more ends the run quietly, while having no state at
  // all is an error.
  if (!in_guild(state())) return state() ? Result<void>() : core::fail(CoreError::empty_response());
  if (auto done = raids(*state())) return *done;
  if (auto done = description(*state())) return *done;
  if (auto done = invitation(*state())) return *done;
  if (auto done = adviser()) return *done;
  if (!state()) return core::fail(CoreError::empty_response());
  if (!in_guild(state())) return {};
  // Reached when the adviser is off, is waiting or found nothing to act on. Both settings must be
  // on, and the attack time must be known and past.
  if (s_.auto_guild_raid && s_.guild_fights_raid && past(state()->guild->next_attack_possible))
    return send_end(cmd::GuildRaid{});
  if (auto done = hydra(*state())) return *done;
  if (auto done = catapult(*state())) return *done;
  // On servers with this rule `skill_mushrooms` charges at least one mushroom, even where the
  // price table lists none.
  const bool always = server_rules_for(session_.server_url.text()).guild_upgrade_cost ==
                      core::protocol::GuildUpgradeCost::AlwaysMushrooms;
  const std::pair<bool, gs::GuildSkill> skills[] = {{s_.guild_upgrade_treasure, gs::GuildSkill::Treasure},
                                                    {s_.guild_upgrade_master, gs::GuildSkill::Instructor},
                                                    {s_.guild_upgrade_pet, gs::GuildSkill::Pet}};
  // The order of the table is the priority: treasure, instructor, pet. A skill that yields no
  // order is passed over, and the first that does is the one upgrade of this run.
  for (const auto& [on, skill] : skills) {
    if (!on) continue;
    if (auto c = skill_command(*state(), s_, key_, skill, always, clock_))
      return send_end(c->command, c->mushrooms);
  }
  return {};
}

std::optional<Result<void>> Run::found(const GameState& st) {
  // At most one founding attempt in 240 seconds. A refused attempt is logged and still ends the
  // run as a success, so being unable to found a guild yet is not reported as a failure.
  if (s_.guild_auto_found && period_allows(memory_.founding_tried, now_unix_, 240)) {
    const std::string name =
        server_start::render_guild_name(s_, st.character.name, session_.server_url.text());
    kLog.info("Guild: founding \"{}\"", name);
    if (auto sent = send(cmd::GuildFound{.name = name}); !sent) {
      kLog.info("Guild: cannot found one yet ({})", sent.error().to_string());
    } else {
      record_notice(key_, "Founded the guild {guild}", "success", {{"guild", name}}, clock_);
    }
    return Result<void>();
  }
  if (cooldown_elapsed(memory(), Cooldown::KeineGilde, 60, clock_))
    kLog.info(
        "Guild [{}]: standing down, the game state has no guild for this character. Everything below this point — the portal, the war, the raid and the hydra — needs one.",
        key_);
  return Result<void>();
}

std::optional<Result<void>> Run::portal(const GameState& st) {
  // `go` has already made sure that the guild exists.
  const gs::Guild& g = *st.guild;
  if (!s_.auto_guild_portal || st.character.level < 99 || g.portal.life_percentage == 0) return std::nullopt;
  // After a refusal the portal is left alone for an hour: refused at 10:00, it may be tried again
  // from 11:00.
  if (const auto refused = memory_.portal_refused.get(); refused && now_unix_ - *refused < 3600)
    return std::nullopt;
  if (s_.guild_portal_after_quests && !quest::questing_done_for_today(st, s_, key_, clock_)) {
    kLog.debug("Guild: holding the guild portal until questing is done for the day (\"after quests\" is on)");
    return std::nullopt;
  }
  // Two records guard the daily fight: the day remembered here after a success, and the time in
  // the character's own member row, which also covers a fight this memory does not know of.
  if (memory_.portal_fought_day.get() == today().count()) return std::nullopt;
  for (const gs::GuildMember& m : g.members)
    if (m.name == st.character.name && m.portal_fought &&
        std::chrono::floor<days>(*m.portal_fought).time_since_epoch() == today())
      return std::nullopt;
  kLog.info("Guild: fighting the guild portal (free, once per day)");
  auto sent = send(cmd::GuildPortalBattle{});
  if (sent) {
    memory_.portal_fought_day.set(today().count());
    record_notice(key_, "Fought the daily Guild Portal", "success", {}, clock_);
    return Result<void>();
  }
  // A cancellation must stop the run, so it is passed up. Other refusals are stamped and the run
  // goes on, so a closed portal does not keep the battles and the raid from their turn.
  if (sent.error().was_cancelled()) return Result<void>(core::fail(sent.error()));
  memory_.portal_refused.set(now_unix_);
  kLog.debug("Guild: the portal was refused ({}), carrying on", sent.error().to_string());
  return std::nullopt;
}

void Run::battle_overview(const GameState& st) {
  if (!st.guild || !cooldown_elapsed(memory(), Cooldown::Kampflage, 60, clock_)) return;
  kLog.info(
      "Guild battles [{}]: attack {} [auto_guild_attack={}, guild_fights_attack={}] | defence {} [auto_guild_defense={}, guild_fights_def={}]",
      key_, battle_text(st.guild->attacking, now_), s_.auto_guild_attack, s_.guild_fights_attack,
      battle_text(st.guild->defending, now_), s_.auto_guild_defense, s_.guild_fights_def);
}

// `later`, `says` and `changed` are format strings used through `fmt::runtime`, so a wrong
// placeholder shows up when it is logged and not when it is built. `later` takes minutes, fight
// time and first-seen time; the other two take one text each.
struct BattleTexts {
  std::string_view already, now, later, says, changed;
};
constexpr BattleTexts kAttackTexts{
    "Guild: already readied up for the attack", "Guild: readying up for the attack",
    "Guild: readying up for the attack in {} min (fight at {}, first seen {})",
    "Guild: the attack answer says: {}", "Guild: the attack command changed: {}"};
constexpr BattleTexts kDefenceTexts{
    "Guild: already readied up for the defence", "Guild: readying up for the defence",
    "Guild: readying up for the defence in {} min (fight at {}, first seen {})",
    "Guild: the defence answer says: {}", "Guild: the defence command changed: {}"};

// Joins a coming battle after a wait that is picked per character and fight. Returns nullopt while
// there is nothing to join, the fight is already joined or the wait still runs; otherwise the
// result of the join ends the run.
std::optional<Result<void>> Run::ready_up(Battle b) {
  const bool attack = b == Battle::Attack;
  const bool on =
      attack ? s_.auto_guild_attack && s_.guild_fights_attack : s_.auto_guild_defense && s_.guild_fights_def;
  GameState* st = state();
  if (!on || !st || !st->guild) return std::nullopt;
  const auto& fight = attack ? st->guild->attacking : st->guild->defending;
  if (!fight || !(fight->date > now_)) return std::nullopt;
  const BattleTexts& texts = attack ? kAttackTexts : kDefenceTexts;
  // The remembered time of this fight, so that a date read a little off keeps its key and its seed.
  const std::int64_t fight_unix =
      GuildFightMemo::fight_time(key_, b, unix_seconds(fight->date, clock_), now_unix_);
  const std::string memo = memo_key(key_, b, fight_unix);
  const FirstSeen first = GuildFightMemo::first_seen(memo, now_unix_);
  // With both wait limits at zero this stays the moment the fight was first seen, so the join
  // follows at once.
  std::int64_t ready = first.at;
  if (s_.guild_min_wait_mins != 0 || s_.guild_max_wait_mins != 0) {
    const std::uint64_t lo = std::min(s_.guild_min_wait_mins, s_.guild_max_wait_mins);
    const std::uint64_t hi = std::max(s_.guild_min_wait_mins, s_.guild_max_wait_mins);
    // The seed depends on name and fight alone, so later runs arrive at the same wait instead of
    // drawing a new one. Limits of 5 and 15 give seed % 11 + 5, which is 5 to 15 minutes; the
    // limits may be entered in either order.
    const std::uint64_t wait = ready_seed(st->character.name, fight_unix) % (hi - lo + 1) + lo;
    // The wait never runs beyond one minute before the fight. First seen at 18:00 with a wait of
    // 15 minutes and a fight at 18:10, the join is due at 18:09.
    ready = std::min(first.at + static_cast<std::int64_t>(wait) * 60, fight_unix - 60);
  }
  if (!join_needed(*st, b, memo, now_unix_, clock_)) {
    kLog.debug("{}", texts.already);
    return std::nullopt;
  }
  if (now_unix_ >= ready) {
    kLog.info("{}", texts.now);
    return join(b, memo);
  }
  // The plan is announced at info level when the fight is new; repeats on later runs go to debug.
  const auto level = first.is_new ? core::log::Level::Info : core::log::Level::Debug;
  if (kLog.enabled(level))
    kLog.write(level, fmt::format(fmt::runtime(texts.later), (ready - now_unix_) / 60, hh_mm(fight->date),
                                  hh_mm(clock_.to_local(clk::UtcTime(seconds(first.at))))));
  return std::nullopt;
}

// Joins the battle and logs how the group data changed by keeping the raw answers before and
// after. The state and its guild must exist, which `ready_up` has checked.
Result<void> Run::join(Battle b, const std::string& memo) {
  const BattleTexts& texts = b == Battle::Attack ? kAttackTexts : kDefenceTexts;
  std::optional<std::string> before, after;
  session_.keep_raw_answer = true;
  const std::string guild_name = state()->guild->name;
  if (!guild_name.empty()) {
    // Cleared first, so that a view that is held back or fails cannot leave an older answer behind
    // to pass as the "before" text. The outcome of the view is ignored because it serves the log
    // alone.
    session_.raw_answer.reset();
    (void)send_unless_refused(session_, cmd::ViewGuild{.guild_ident = guild_name}, key_, clock_);
    before = session_.raw_answer;
  }
  session_.raw_answer.reset();
  auto joined = b == Battle::Attack ? send(cmd::GuildJoinAttack{}) : send(cmd::GuildJoinDefense{});
  after = session_.raw_answer;
  // Switched off and emptied before the error check, so that a failed join does not leave the
  // session storing raw answers.
  session_.keep_raw_answer = false;
  session_.raw_answer.reset();
  if (!joined) return core::fail(std::move(joined.error()));
  const std::string name = state() ? state()->character.name : std::string();
  if (after) kLog.info(fmt::runtime(texts.says), own_row_report(*after, name));
  if (before && after && kLog.enabled(core::log::Level::Info))
    kLog.info(fmt::runtime(texts.changed), group_save_comparison(*before, *after));
  // Written after a successful join; a failed one returns earlier and leaves no such entry.
  GuildFightMemo::remember_joined(memo, now_unix_);
  return {};
}

// Three schedules are tried in turn: a single date, a weekly raid and two daily attack times. None
// of them fires unless the next attack time is known and past.
std::optional<Result<void>> Run::raids(const GameState& st) {
  const bool attack_ready = past(st.guild->next_attack_possible);
  if (s_.start_guild_raid) {
    if (const auto at = store::parse_rfc3339(s_.start_guild_raid_datetime)) {
      // The window opens at the configured moment and stays open for just under twelve hours, so a
      // late run can still start the raid. A date that does not parse is skipped.
      const auto since = utc_ - *at;
      if (since >= clk::Nanos::zero() && since < std::chrono::hours(12) && attack_ready)
        return send_end(cmd::GuildRaid{});
    }
  }
  if (s_.start_reoccurring_guild_raid_day != 0 && s_.start_reoccurring_guild_raid_time != 0) {
    // The setting holds minutes after midnight, so 1200 becomes 72000 seconds, or 20:00. Zero
    // means off, so a start at midnight takes 1440 or more, which is turned into 0 here.
    std::uint64_t at_secs = std::uint64_t{s_.start_reoccurring_guild_raid_time} * 60;
    if (at_secs >= 86400) at_secs = 0;
    // Sunday is 0 for the library, so the remainder maps a setting of 7 to Sunday and leaves 1 to
    // 6 as Monday to Saturday.
    const std::chrono::weekday wd(s_.start_reoccurring_guild_raid_day % 7);
    const auto day0 = std::chrono::floor<days>(now_);
    // Looks for the latest start that is not in the future. Seven days back are needed because
    // today's start may still lie ahead, and going back by days lets the window cross midnight: a
    // Sunday 20:00 raid is found on Monday at 07:00, eleven hours old.
    for (int back = 0; back <= 7; ++back) {
      const auto day = day0 - days(back);
      const clk::LocalTime start = day + seconds(at_secs);
      if (std::chrono::weekday(day) != wd || start > now_) continue;
      if (now_ - start < std::chrono::hours(12) && attack_ready) return send_end(cmd::GuildRaid{});
      break;
    }
  }
  if (s_.start_guild_fight_1 || s_.start_guild_fight_2) {
    const std::int64_t minute_now = time_of_day().count() / 60;
    auto due = [&](bool on, std::uint32_t slot) {
      if (!on) return false;
      // Minutes since the slot, wrapped round midnight: slot 1430 (23:50) seen at minute 10
      // (00:10) gives 20 and is due. The slot's own minute gives 0 and is not yet due.
      const std::int64_t d = ((minute_now - std::int64_t{slot} + 1440) % 1440 + 1440) % 1440;
      return d >= 1 && d <= 90;
    };
    if ((due(s_.start_guild_fight_1, s_.start_guild_fights_time_1) ||
         due(s_.start_guild_fight_2, s_.start_guild_fights_time_2)) &&
        !s_.guild_fights_favorite_guilds.empty() && attack_ready)
      return send_end(cmd::GuildAttack{.guild = s_.guild_fights_favorite_guilds.front()});
  }
  return std::nullopt;
}

std::optional<Result<void>> Run::description(const GameState& st) {
  // `period_allows` stands last on purpose: it stamps when it says yes, so a character who is no
  // leader or officer does not use up the day's check.
  if (!s_.guild_auto_info || trim_spaces(s_.guild_info_text).empty() || !leads_or_officer(st) ||
      !period_allows(memory_.description_checked, now_unix_, 86400))
    return std::nullopt;
  const std::string text = render_description(s_.guild_info_text, st.character.level);
  const gs::Guild& g = *st.guild;
  // The command carries the emblem along with the text, so without one nothing is sent. The daily
  // check is already spent by then.
  if (trim_spaces(g.emblem.raw).empty()) {
    kLog.debug("Guild: no emblem yet, so the description is left alone");
    return std::nullopt;
  }
  if (trim_spaces(text) == trim_spaces(g.description)) return std::nullopt;
  kLog.info("Guild: setting the description");
  return send_end(cmd::GuildSetInfo{.description = text, .emblem = g.emblem});
}

std::optional<Result<void>> Run::invitation(const GameState& st) {
  // A guild of 50 members counts as full.
  if (!s_.guild_auto_invite || s_.guild_invite_max_per_day == 0 || st.guild->members.size() > 49 ||
      !leads_or_officer(st))
    return std::nullopt;
  // The stored count matters only if it belongs to today; a count from an earlier day is reset
  // when the next invitation is recorded.
  if (const auto sent_today = memory_.invitations_today.get();
      sent_today && sent_today->first == today() && sent_today->second >= s_.guild_invite_max_per_day)
    return std::nullopt;
  const auto who = invitation_candidate(st, s_.guild_invite_level_spread, key_, clock_);
  if (!who) return std::nullopt;
  kLog.info("Guild: inviting {}, who the crawler saw with no guild", *who);
  record_notice(key_, "Invited {who} to the guild", "success", {{"who", *who}}, clock_);
  // Counted before the request is sent, so a refused invitation also uses up one of the day's
  // allowance.
  memory_.invitations_today.access([&](std::optional<std::pair<days, std::uint32_t>>& sent_today) {
    // On first use the entry starts at day zero, which differs from today and so runs through the
    // same reset as a new day.
    auto& [day, count] = sent_today ? *sent_today : sent_today.emplace(days{0}, 0);
    if (day != today()) {
      day = today();
      count = 0;
    }
    ++count;
  });
  // The key is the lower-case name used for comparing; the value keeps the pool's spelling, which
  // `invitation_candidate` needs to look the player up there again.
  memory_.invited.access([&](auto& asked) { asked.try_emplace(core::unicode::lower_unicode(*who), *who); });
  if (auto sent = send(cmd::GuildInvitePlayer{.name = *who}); !sent)
    kLog.debug("Guild: that invite did not go through ({}), trying somebody else later",
               sent.error().to_string());
  return Result<void>();
}

std::optional<Result<void>> Run::adviser() {
  // This reference serves the checks before the request. After it, the state is fetched again,
  // since the answer may have changed it.
  const GameState& st = *state();
  if (!s_.guild_adviser_auto || !past(st.guild->next_attack_possible) || !leads_or_officer(st))
    return std::nullopt;
  // A board that gave nothing to act on is looked at again after a while, not every cycle.
  const MarkKey waiting{memory(), Mark::AdviserWait};
  if (marked_within(waiting, std::chrono::minutes(30), clock_)) return std::nullopt;
  if (auto sent = send(cmd::GuildGetFightableTargets{}); !sent) return core::fail(std::move(sent.error()));
  if (!state()) return core::fail(CoreError::empty_response());
  const GuildAdvice advice = clone_recommendation(adviser_rate(*state(), key_, adviser_settings(s_), clock_));
  // Advice to attack without a target falls through to the waiting mark below.
  if (advice.action == "attack" && advice.target) {
    kLog.info("Guild: the adviser recommends attacking {}", *advice.target);
    record_notice(key_, "Guild adviser: attacking {guild}", "success", {{"guild", *advice.target}}, clock_);
    return send_end(cmd::GuildAttack{.guild = *advice.target});
  }
  // The adviser's raid does not depend on the separate automatic raid settings that `go` checks
  // later.
  if (advice.action == "raid") {
    kLog.info("Guild: nothing on the board is worth attacking, taking the raid");
    return send_end(cmd::GuildRaid{});
  }
  stamp_mark(waiting, clock_);
  kLog.debug(
      "Guild: the adviser has nothing to act on this cycle, so the raid and                      the hydra get their turn");
  return std::nullopt;
}

std::optional<Result<void>> Run::hydra(const GameState& st) {
  const gs::Guild& g = *st.guild;
  const gs::GuildHydra& h = g.hydra;
  const std::uint32_t thirst = st.tavern.thirst_for_adventure_sec;
  // This reason is for the log alone; the checks below decide for themselves whether to fight.
  if (const auto why = hydra_wait_reason(g, s_.auto_guild_hydra, s_.guild_hydra_after_quests, thirst, now_)) {
    if (cooldown_elapsed(memory(), Cooldown::HydraWarum, 60, clock_))
      kLog.info("Guild/hydra: nicht gekaempft, weil {}.", *why);
  }
  if (!s_.auto_guild_hydra) {
    kLog.debug("Guild/hydra: skipped: \"Guild Hydra\" is off");
    return std::nullopt;
  }
  if (cooldown_elapsed(memory(), Cooldown::HydraDiag, 10, clock_)) {
    kLog.debug("Guild/hydra: remaining_fights={} pet_id={} next_battle={} life={}/{}", h.remaining_fights,
               g.pet_id, debug_form::option_time(h.next_battle), h.current_life, h.max_life);
    if (h.remaining_fights == 0) kLog.debug("Guild/hydra: skipped: no fights left today");
    if (g.pet_id == 0)
      kLog.debug(
          "Guild/hydra: skipped: no guild pet selected (pet_id is 0). If you do have a                  pet, the guild data has not been fetched yet this session.");
  }
  if (h.remaining_fights == 0 || g.pet_id == 0) return std::nullopt;
  // An unset time lets the fight go ahead. One that equals the current time still waits, as it
  // must be strictly past.
  if (h.next_battle && !(*h.next_battle < now_)) {
    kLog.debug("Guild/hydra: waiting for the cooldown, next fight at {}", debug_form::time(*h.next_battle));
  } else if (s_.guild_hydra_after_quests && thirst > 0 &&
             time_of_day() <= std::chrono::minutes(23 * 60 + 50)) {
    kLog.debug(
        "Guild/hydra: holding until questing is done (\"after quests\" is on,                      thirst {}s left)",
        thirst);
  } else {
    kLog.info("Guild: fighting the guild hydra");
    return send_end(cmd::GuildPetBattle{.use_mushroom = false});
  }
  // Reached from both waiting branches above, so a paid fight can cut short the cooldown as well
  // as the hold for quests.
  if (s_.guild_hydra_rush_before_midnight) {
    const auto to_end = std::chrono::minutes(23 * 60 + 55) - time_of_day();
    // Whole hours left until 23:55 are set against the open fights. At 20:10 there are 3 h 45 min,
    // counted as 3, so four open fights justify a mushroom and three do not. After 23:55 the count
    // is 0 and one open fight is enough.
    const std::int64_t hours_left =
        to_end > seconds::zero() ? std::chrono::duration_cast<std::chrono::hours>(to_end).count() : 0;
    if (h.remaining_fights > hours_left && mushroom_budget::may_spend(st, s_, key_, 1, clock_))
      return send_end(cmd::GuildPetBattle{.use_mushroom = true}, 1);
  }
  return std::nullopt;
}

std::optional<Result<void>> Run::catapult(const GameState& st) {
  if (!s_.guild_donate_mushrooms || !mushroom_budget::may_spend(st, s_, key_, 1, clock_)) return std::nullopt;
  const gs::CurrentAction& a = st.tavern.current_action;
  // A long shift is city guard duty of at least six hours that is still running; one that has
  // ended no longer counts.
  const bool long_shift =
      a.kind == gs::CurrentAction::Kind::CityGuard && a.hours >= 6 && a.busy_until && *a.busy_until > now_;
  if (s_.guild_donate_long_cityguard_only && !long_shift) return std::nullopt;
  if (const auto full = memory_.catapult_full.get(); full && *full == today()) return std::nullopt;
  auto sent = send(cmd::GuildLoadMushrooms{}, 1);
  // A successful load ends the run, so mushrooms go in one per run.
  if (sent) return Result<void>();
  // A full catapult is an expected answer: it is remembered for the rest of the local day and ends
  // the run as a success. Other errors are passed up.
  if (sent.error().whole_text().find("catapult max") != std::string::npos) {
    memory_.catapult_full.set(today());
    kLog.info("Guild: the catapult is full; no more mushrooms to load today");
    return Result<void>();
  }
  return Result<void>(core::fail(std::move(sent.error())));
}

}  // namespace

// Mixes name and fight time byte by byte, XOR first and then multiply, as FNV-1a does. The
// unsigned product wraps at 64 bits. The result must stay the same across runs, because `ready_up`
// works out the wait anew each time; changing the mixing would shift waits already under way.
std::uint64_t ready_seed(std::string_view name, std::int64_t fight_unix) {
  std::uint64_t h = 0x14650fb0739d0383ULL;
  auto mix = [&](std::uint8_t byte) {
    h ^= byte;
    h *= 0x100000001b3ULL;
  };
  for (const char c : name)
    mix(static_cast<std::uint8_t>(c));
  const auto bits = static_cast<std::uint64_t>(fight_unix);
  // Taking the bytes by shifting, lowest first, makes the seed independent of the machine's byte
  // order.
  for (int i = 0; i < 8; ++i)
    mix(static_cast<std::uint8_t>(bits >> (8 * i)));
  return h;
}

// No guild, or no row with the character's name, counts as having no such rank.
bool leads_or_officer(const GameState& state) {
  if (!state.guild) return false;
  const gs::GuildMember* own = own_row_ci(state);
  return own && (own->guild_rank == gs::GuildRank::Leader || own->guild_rank == gs::GuildRank::Officer);
}

// Picks the strongest known player without a guild who was not asked before and is not a member.
// Players come from the scrapbook cache, and nullopt means nobody fits.
std::optional<std::string> invitation_candidate(const GameState& state, std::uint16_t level_spread,
                                                std::string_view character_key, const clk::Clock& clock) {
  const std::uint16_t level = state.character.level;
  // Level 100 with a spread of 10 gives 90 to 110. Level 5 gives 0 to 15, the lower bound stopping
  // at 0 instead of wrapping. A spread of 0 lifts the limit.
  const std::uint32_t lo = level_spread == 0 ? 0 : (level > level_spread ? level - level_spread : 0);
  const std::uint32_t hi = level_spread == 0 ? 65535 : std::min<std::uint32_t>(65535, level + level_spread);
  struct Pick {
    std::string name;
    std::uint32_t strength;
    std::uint16_t level;
    std::int64_t seen;
  };
  auto& invited = module::memory_of(character_key).of<GuildMemory>().invited;
  // An invited player the pool no longer holds can be no candidate: the pool's look finds them, and they
  // are forgotten after it (the tables are never locked together).
  const auto asked_before = invited.get();
  std::vector<std::string> gone;
  std::vector<Pick> picks = scrapbook_cache::access(
      character_key,
      [&](scrapbook_cache::ScrapbookCache& c) {
        for (const auto& [lower, name] : asked_before)
          if (!c.rows.contains(name)) gone.push_back(lower);
        std::vector<Pick> out;
        for (const auto& [name, row] : c.rows) {
          // A guild name made of nothing but spaces counts as no guild.
          if (row.guild && !trim_spaces(*row.guild).empty()) continue;
          if (level_spread != 0 && (row.level < lo || row.level > hi)) continue;
          // The values are copied out, so ranking can go on after the look into the cache has
          // ended.
          out.push_back({name, row.attribute_total, row.level, row.seen_at});
        }
        return out;
      },
      clock);
  // Strength decides first, then level, then the most recent sighting; rows equal in all three
  // keep the pool's order.
  std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) {
    if (a.strength != b.strength) return a.strength > b.strength;
    if (a.level != b.level) return a.level > b.level;
    return a.seen > b.seen;
  });
  // The cut comes before the checks for earlier invitations and membership, so the choice is made
  // among the forty strongest.
  if (picks.size() > 40) picks.resize(40);
  std::set<std::string> members;
  if (state.guild)
    for (const auto& m : state.guild->members)
      members.insert(core::unicode::lower_unicode(m.name));
  if (!gone.empty())
    invited.access([&](auto& asked) {
      for (const std::string& lower : gone)
        asked.erase(lower);
    });
  return invited.read([&](const auto& asked) -> std::optional<std::string> {
    for (const Pick& p : picks) {
      // Both tables hold lower-case names, so a different spelling of the same name is still
      // recognised.
      const std::string lower = core::unicode::lower_unicode(p.name);
      if (asked.contains(lower) || members.contains(lower)) continue;
      return p.name;
    }
    return std::nullopt;
  });
}

// The inserted number is not scanned again. The limit applies to the finished text, so a longer
// level can push the end of the text out.
std::string render_description(std::string_view text, std::uint16_t level) {
  std::string out;
  const std::string number = std::to_string(level);
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("{level}")) {
      out += number;
      i += 7;
    } else {
      out += text[i++];
    }
  }
  // Cut before the 241st code point: a continuation byte never starts one.
  std::size_t points = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;
    if (++points > kDescriptionLimit) {
      // `i` is the first byte of the code point that is too many, so cutting there leaves no half
      // character. An "ä" takes two bytes but counts once.
      out.resize(i);
      break;
    }
  }
  return out;
}

// Sums up the group data of a join answer for the log. If a key occurs twice, the last one counts.
std::string own_row_report(std::string_view answer, std::string_view character_name) {
  std::optional<std::string_view> save, members;
  for (const auto& [key, value] : answer_parts(answer)) {
    if (key == "owngroupsave") save = value;
    if (key == "owngroupmember") members = value;
  }
  if (!save) return "no owngroupsave in the answer at all";
  const auto fields = split_trimmed(*save, '/');
  std::string row = "own row not found";
  if (members) {
    std::size_t k = 0;
    std::size_t from = 0;
    while (true) {
      const std::size_t comma = members->find(',', from);
      const std::string_view name =
          members->substr(from, comma == std::string_view::npos ? comma : comma - from);
      if (ascii_equal_ci(name, character_name)) {
        // A member's place in the name list selects the matching field: the third name has k = 2
        // and reads field 447.
        row = fmt::format("row {} -> {}", k, field_or_dash(fields, 445 + k));
        break;
      }
      if (comma == std::string_view::npos) break;
      from = comma + 1;
      ++k;
    }
  }
  return fmt::format("{} fields, attack {}/{}, defence {}/{}, battles_joined {}", fields.size(),
                     field_or_dash(fields, 364), field_or_dash(fields, 365), field_or_dash(fields, 366),
                     field_or_dash(fields, 367), row);
}

// Positions are counted from 0: "1/2/3" against "1/5/3" gives "3 fields, 1 changed — 1: 2 -> 5".
std::string group_save_comparison(std::string_view before, std::string_view after) {
  const auto a = group_fields(before);
  const auto b = group_fields(after);
  if (!a || !b) return "one of the two answers carries no group data, so there is nothing to compare";
  // With different field counts the positions no longer line up, so the sizes are reported instead
  // of a list of false changes.
  if (a->size() != b->size())
    return fmt::format("the answer changed shape: {} fields before, {} after", a->size(), b->size());
  std::vector<std::string> changes;
  for (std::size_t i = 0; i < a->size(); ++i)
    if ((*a)[i] != (*b)[i]) changes.push_back(fmt::format("{}: {} -> {}", i, (*a)[i], (*b)[i]));
  if (changes.empty()) return fmt::format("{} fields, NOTHING changed", a->size());
  return fmt::format("{} fields, {} changed — {}", a->size(), changes.size(), fmt::join(changes, ", "));
}

// Returns the mushrooms the upgrade may use: 0 means that it costs none, while nullopt means that
// it must not be bought. `st.guild` must be set.
std::optional<std::uint32_t> skill_mushrooms(const GameState& st, const config::BotConfig& s_,
                                             const std::string& key_, gs::GuildSkill skill,
                                             bool always_mushrooms, const clk::Clock& clock_) {
  std::uint32_t cost = skill_price(*st.guild, skill).mushrooms;
  if (always_mushrooms) cost = std::max<std::uint32_t>(cost, 1);
  // With the setting off, any cost in mushrooms rules the upgrade out. The cooldown keeps the hint
  // from filling the log on each run.
  if (cost > 0 && !s_.guild_upgrade_with_mushrooms) {
    if (cooldown_elapsed(module::memory_of(key_), Cooldown::GuildUpgradeMush, 60, clock_)) {
      const std::string_view name = skill == gs::GuildSkill::Treasure     ? "Treasure"
                                    : skill == gs::GuildSkill::Instructor ? "Instructor"
                                                                          : "Pet";
      kLog.info(
          "Guild: the next {} upgrade costs mushrooms{}. Left alone:                  \"Guild upgrades may cost mushrooms\" is off (Settings, Mushrooms).",
          name, always_mushrooms ? " on this server" : "");
    }
    return std::nullopt;
  }
  // The budget is asked only when there is a cost, so a spent budget does not stop upgrades paid
  // in silver alone.
  if (cost > 0 && !mushroom_budget::may_spend(st, s_, key_, cost, clock_)) return std::nullopt;
  return cost;
}

std::optional<GuildOrder> skill_command(const GameState& st, const config::BotConfig& s_,
                                        const std::string& key_, gs::GuildSkill skill, bool always_mushrooms,
                                        const clk::Clock& clock_) {
  const gs::Guild& g = *st.guild;
  const std::uint16_t own = skill == gs::GuildSkill::Treasure     ? g.own_treasure_skill
                            : skill == gs::GuildSkill::Instructor ? g.own_instructor_skill
                                                                  : g.own_pet_lvl;
  // A maximum of 0 means no limit; otherwise the character's own skill level is compared, and
  // reaching the maximum stops further upgrades.
  if (s_.guild_upgrade_max_level != 0 && own >= s_.guild_upgrade_max_level) return std::nullopt;
  const auto mushrooms = skill_mushrooms(st, s_, key_, skill, always_mushrooms, clock_);
  if (!mushrooms) return std::nullopt;
  const gs::GuildSkillPrice price = skill_price(g, skill);
  // Silver is measured after `spendable_silver` has applied the settings, mushrooms against the
  // listed price. The order carries the amount from `skill_mushrooms`, which can be 1 where the
  // list says 0.
  if (spendable_silver(st.character.silver, s_) >= price.silver && st.character.mushrooms >= price.mushrooms)
    return GuildOrder{cmd::GuildIncreaseSkill{.skill = skill, .current = own}, *mushrooms};
  return std::nullopt;
}

Result<void> run(const module::ModuleContext& ctx) {
  if (!ctx.settings.auto_guild) return {};
  // The lock must be taken before `Run` is built, since its steps read and change the session.
  // With the guild setting off, the function returns without waiting for it.
  std::unique_lock lock(ctx.session->lock);
  return Run(ctx).go();
}

}  // namespace korva_sf_lib::bot::guild
