/*
 * Plays one fortress turn for a character, using the session's last game state to pick what to
 * send. The steps run in a fixed order, from collecting through the gem mine, buildings and units
 * to the Hall of Knights and attacks, and the first one that yields a result ends the turn. The
 * session lock is held for the whole turn, as each command may replace the state the next step
 * reads. What must outlast a turn, such as refusals, waits and attempt counts, lives in the
 * per-character memory. Errors are logged at the end and do not reach the bot loop.
 */
#include "app/bot/guild/fortress/fortress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "app/bot/guild/fortress/fortress_attack.h"
#include "app/bot/guild/fortress/fortress_memory.h"
#include "app/bot/guild/fortress/fortress_plan.h"
#include "app/bot/module/context.h"
#include "app/bot/services/debug_form.h"
#include "app/bot/services/diag.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/refusals.h"
#include "app/bot/services/silver.h"
#include "app/bot/services/unmoved.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/command/command_variants.h"
#include "core/gamestate/fortress.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::fortress {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using core::clock::LocalTime;
using gs::FortressResourceType;
using gs::FortressUnitType;

constexpr core::log::Target kLog("korva_sf_lib::bot::fortress");
// How long a building refused for want of resources rests the whole build step, and how long a refused
// training order or unit upgrade holds its unit kind back.
constexpr std::chrono::minutes kRefusalHold{30};
constexpr std::chrono::minutes kTrainingHold{60};

using korva_sf_core::misc::lower_ascii;

// The refusals that name a price the character cannot pay.
bool wants_resources(std::string_view error_text) {
  // The text is lowered first, so the case of the server's wording does not matter. A match rests
  // the whole build step; anything else counts against the one building.
  const std::string lower = lower_ascii(std::string(error_text));
  for (std::string_view p : {"need more", "not enough", "too expensive", "cannot afford"})
    if (lower.find(p) != std::string::npos) return true;
  return false;
}

// Whole seconds from `now` until `t`, truncated.
std::int64_t seconds_until(LocalTime t, LocalTime now) {
  // The result is negative for a past `t`, and half a second ahead gives 0, which is why the
  // callers that pay to skip a timer ask for at least 1.
  return std::chrono::duration_cast<std::chrono::seconds>(t - now).count();
}

// Gives day, month and time without the year: 5 March, 7:09 becomes "05.03. 07:09".
std::string day_minute_text(LocalTime t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<minutes> hm{floor<minutes>(t - day)};
  return fmt::format("{:02}.{:02}. {:02}:{:02}", static_cast<unsigned>(ymd.day()),
                     static_cast<unsigned>(ymd.month()), hm.hours().count(), hm.minutes().count());
}

// A gem is named by its type, any other item by its kind alone, so two different items of one kind
// read the same. The comparisons below therefore count duplicates.
std::string describe(const gs::Item& item) {
  if (item.typ.kind == gs::ItemType::Kind::Gem)
    return fmt::format("{} Gem", gs::variant_name(item.typ.gem.typ));
  return std::string(gs::kind_name(item.typ.kind));
}

// ---- one run

struct ResourceRow {
  // The settings are held as member pointers, so one loop can read the switch and interval that
  // belong to each resource.
  FortressResourceType resource;
  bool config::BotConfig::*enabled;
  std::uint32_t config::BotConfig::*interval;
  std::string_view notice_kind;
  std::string_view notice_name;
};
// The order is the priority: collecting ends the turn at the first resource sent, so stone gets
// its turn while wood is held back or has nothing to offer.
constexpr ResourceRow kResources[] = {
    {FortressResourceType::Wood, &config::BotConfig::auto_fortress_gather_wood,
     &config::BotConfig::fortress_collect_wood_interval_min, "info", "Wood"},
    {FortressResourceType::Stone, &config::BotConfig::auto_fortress_gather_stone,
     &config::BotConfig::fortress_collect_stone_interval_min, "info", "Stone"},
    {FortressResourceType::Experience, &config::BotConfig::auto_fortress_gather_exp,
     &config::BotConfig::fortress_collect_xp_interval_min, "success", "XP"},
};

struct UnitRow {
  FortressUnitType unit;
  bool config::BotConfig::*train;
  bool config::BotConfig::*upgrade;
};
// Shared by training and upgrading, so in both the soldier is looked at before the magician and
// the archer.
constexpr UnitRow kUnits[] = {
    {FortressUnitType::Soldier, &config::BotConfig::auto_fortress_build_soldier,
     &config::BotConfig::auto_fortress_upgrade_soldier},
    {FortressUnitType::Magician, &config::BotConfig::auto_fortress_build_mage,
     &config::BotConfig::auto_fortress_upgrade_mage},
    {FortressUnitType::Archer, &config::BotConfig::auto_fortress_build_archer,
     &config::BotConfig::auto_fortress_upgrade_archer},
};

// A step either ends the run (with its result) or lets the next one look.
using Step = std::optional<core::Result<void>>;
// An empty step means "go on". It differs from done(), which fills the step with a success and so
// ends the run.
const Step kNext = std::nullopt;
core::Result<void> done() {
  return {};
}

// Lives for one call and holds references into the context and the session. The caller must hold
// the session's lock for as long as it exists.
class Run {
 public:
  Run(const module::ModuleContext& ctx, core::Session& session)
      : ctx_(ctx), s_(session), clock_(*ctx.env.clock), key_(ctx.character_key), cfg_(ctx.settings) {}

  core::Result<void> go() {
    // A session without a state is an error, while a character without a fortress is an ordinary
    // success with nothing to do.
    if (!s_.gamestate) return tl::make_unexpected(core::CoreError::empty_response());
    if (!s_.gamestate->fortress) return done();
    // Read once, so that every step compares the game's timers with the same moment.
    now_ = clock_.local();
    // Finishing comes before starting, so a building whose time is up is completed before a new
    // one is chosen.
    for (auto step : {&Run::collect, &Run::secret_storage, &Run::gem_search, &Run::building_finish,
                      &Run::building_start, &Run::units, &Run::hall_of_knights}) {
      // A step can send a command and still pass the turn on, as a refused gem collection does, so
      // the state is checked again before the next step takes references into it.
      if (!s_.gamestate || !s_.gamestate->fortress) return done();
      if (Step r = (this->*step)()) return std::move(*r);
    }
    // Attacks come last, on turns where none of the steps above ended the run.
    if (cfg_.fortress_attacks) return attack_step(s_, ctx_);
    return done();
  }

 private:
  const gs::GameState& state() const { return *s_.gamestate; }
  const gs::Fortress& fo() const { return *s_.gamestate->fortress; }
  const gs::FortressResource& res(FortressResourceType r) const { return fo().resources.at(r); }
  std::uint64_t spendable() const { return spendable_silver(state().character.silver, cfg_); }
  module::CharacterMemory& memory() const { return ctx_.memory; }
  // Callers ask this after their other conditions, so a turn that would do nothing anyway does not
  // use up the period.
  bool gate(Cooldown entry, std::uint32_t minutes, std::string_view part = {}) const {
    return cooldown_elapsed(memory(), entry, part, minutes, clock_);
  }
  void notice(std::string text, std::string_view kind,
              std::vector<std::pair<std::string, std::string>> params) {
    record_notice(key_, std::move(text), std::string(kind), std::move(params), clock_);
  }
  // `mushrooms`: what the gate granted the command.
  core::Result<gs::GameState*> send(const cmd::Command& c, std::uint32_t mushrooms = 0) {
    // For a command that costs mushrooms, the amount passed here must be the one put into the
    // command; free commands leave it at 0.
    return mushroom_budget::send_granted(s_, c, key_, mushrooms, cfg_, clock_);
  }

  // Looks for the first enabled resource that has something waiting, room to store it and an open
  // gate, and sends one collection. The server's last figure is extended by the hourly production
  // since then, because the state may be old.
  Step collect() {
    for (const auto& row : kResources) {
      if (!(cfg_.*row.enabled)) continue;
      const auto& r = res(row.resource);
      const auto& prod = r.production;
      const bool storable = row.resource != FortressResourceType::Experience;
      std::uint64_t estimate = prod.last_collectable;
      if (prod.per_hour != 0 && fo().last_collectable_updated) {
        // The update time lies in the past, so the negated difference is its age in seconds. A
        // stamp ahead of the clock would give a negative age and is taken as 0.
        const std::int64_t elapsed =
            std::max<std::int64_t>(0, -seconds_until(*fo().last_collectable_updated, now_));
        // With 120 per hour and an update 5400 s ago this gives 180; on top of 50 already
        // collectable the estimate is 230, cut to 200 if that is the pit's limit.
        const double grown = static_cast<double>(prod.per_hour) / 3600.0 * static_cast<double>(elapsed);
        // The constant rounds to 2^64 as a double. Converting a value that large to an integer is
        // undefined, so it becomes the maximum instead.
        const std::uint64_t add =
            grown >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(grown);
        estimate = sat_add(prod.last_collectable, add);
        // Experience is left uncapped here, and a limit of 0 is read as no limit.
        if (storable && prod.limit != 0) estimate = std::min(estimate, prod.limit);
      }
      const auto name = gs::variant_name(row.resource);
      kLog.debug("Fortress: {} last_collectable={} per_hour={} estimated={} stored={}/{} updated={}", name,
                 prod.last_collectable, prod.per_hour, estimate, r.current, r.limit,
                 debug_form::option_time(fo().last_collectable_updated));
      const bool waiting = prod.last_collectable != 0 || estimate != 0;
      if (!waiting) continue;
      // A full warehouse passes over this resource alone; the next one may still have room.
      // Experience has no such check.
      if (storable && r.current >= r.limit) {
        if (once_per_ten_minutes(memory(), Once::FortressFull, name, "full", clock_))
          kLog.info(
              "Fortress: {} not collected: the warehouse is full ({}/{}) and                      {} is waiting in the pit. Everything produced past the limit is                      lost; spend the resources or upgrade storage to make room.",
              name, r.current, r.limit, estimate);
        continue;
      }
      // The interval is never shorter than 5 minutes, even if the setting is 0. The gate is passed
      // before the command goes out, so a failed collection has to wait as well.
      if (!gate(Cooldown::FortressGather, std::max<std::uint32_t>(cfg_.*row.interval, 5), name)) continue;
      // The cap can push the estimate below the server's own figure: 250 collectable with a limit
      // of 200 would otherwise be reported as 200.
      const std::uint64_t amount = std::max(estimate, prod.last_collectable);
      if (auto sent = send(cmd::FortressGather{row.resource}); !sent)
        return tl::make_unexpected(sent.error());
      notice("Collected {amount} {resource} from the Fortress", row.notice_kind,
             {{"amount", std::to_string(amount)}, {"resource", std::string(row.notice_name)}});
      return done();
    }
    return kNext;
  }

  // Moves as much as fits, one resource per turn: with 500 in the secret storage and 900 of 1000
  // in the warehouse it asks for 100.
  Step secret_storage() {
    if (!cfg_.auto_fortress_secret_storage) return kNext;
    for (auto [resource, label] :
         {std::pair{FortressResourceType::Wood, "Wood"}, std::pair{FortressResourceType::Stone, "Stone"}}) {
      const auto& r = res(resource);
      // The check for a full warehouse also keeps the unsigned subtraction below from wrapping
      // around.
      if (r.secret_storage.amount == 0 || r.current >= r.limit) continue;
      const std::uint64_t amount = std::min(r.secret_storage.amount, r.limit - r.current);
      const bool wood = resource == FortressResourceType::Wood;
      // The command takes stone first and wood second, so the amount goes into the place of its
      // resource and the other stays 0.
      if (auto sent = send(cmd::FortressGatherSecretStorage{wood ? 0 : amount, wood ? amount : 0}); !sent)
        return tl::make_unexpected(sent.error());
      notice("Collected {amount} {resource} from the secret storage", "info",
             {{"amount", std::to_string(amount)}, {"resource", label}});
      return done();
    }
    return kNext;
  }

  Step gem_search() {
    if (!cfg_.auto_fortress_search_gems) return kNext;
    const auto& search = fo().gem_search;
    // Either time shows that a start took effect, so the attempt count is dropped and the next
    // search begins with the short waits again. With a start but no finish there is no timer to
    // act on.
    if (search.start || search.finish) {
      forget_gem_start_attempts(key_);
      if (!search.finish) return kNext;
      return running_search(*search.finish);
    }
    return start_search();
  }

  // Collects a search whose time is up, or pays to end one that is close enough to its finish. In
  // all other cases the turn goes on to the buildings.
  Step running_search(LocalTime finish) {
    const std::int64_t raw = fo().gem_search_target_raw;
    const std::optional<gs::GemType> target = fo().gem_search.target;
    // Logs the announced target once per change while the search is still running; the line after
    // the collection can then be compared with it.
    if (note_gem_target(key_, raw)) log_gem_named(raw, target, "a gem");
    if (finish < now_) {
      // A refused collection holds the gem step only: building, training and attacks go on meanwhile.
      const MarkKey mark{memory(), Mark::GemFinish};
      if (marked_within(mark, std::chrono::seconds(1800), clock_)) return kNext;
      // Stamped before sending, so the half hour also holds when the command fails with an error
      // that ends the run.
      stamp_mark(mark, clock_);
      // Both lists are copies taken before the command, because its answer brings a new inventory
      // to compare them with.
      const GemSnapshot gems_before = gem_snapshot(state().character.inventory);
      const std::vector<std::string> items_before = item_descriptions(state().character.inventory);
      auto sent = send(cmd::FortressGemStoneSearchFinish{0});
      if (!sent) {
        const std::string text = sent.error().to_string();
        // Just the game's ordinary refusals are absorbed; other errors end the run and are
        // reported.
        if (!is_soft_refusal(sent.error().whole_text())) return tl::make_unexpected(sent.error());
        // Stamped again so that the wait counts from the refusal and not from the moment of
        // sending.
        stamp_mark(mark, clock_);
        kLog.info(
            "Fortress: the gem cannot be collected yet ({}): retrying in {}                              minutes rather than every cycle",
            text, 30);
        return kNext;
      }
      const auto& bag = (*sent)->character.inventory;
      // Gems are compared first, with their values; if that does not single one out, the names of
      // everything in the bag are tried. With no clear answer the notice stays general.
      std::optional<std::string> found = new_gems(gems_before, gem_snapshot(bag));
      if (!found) found = found_gem_name(items_before, item_descriptions(bag));
      if (found)
        notice("Gem Mine found {gem}", "success", {{"gem", *found}});
      else
        notice("Gem Mine finished, digging for {gem}", "success", {{"gem", "a Gem"}});
      log_gem_named(raw, target, found ? *found : "a gem");
      return done();
    }
    // The time left must be at least one second and within the configured number of minutes.
    const std::int64_t left = seconds_until(finish, now_);
    if (cfg_.fortress_search_gems_skip && cfg_.fortress_search_gems_skip_time != 0 && left >= 1 &&
        static_cast<std::uint64_t>(left) <= std::uint64_t{cfg_.fortress_search_gems_skip_time} * 60) {
      // One mushroom per started ten minutes: 600 s cost 1 and 601 s cost 2.
      const auto cost = static_cast<std::uint32_t>(std::min<std::int64_t>((left + 599) / 600, UINT32_MAX));
      // If the budget refuses, nothing is sent and the search runs on to its normal end.
      if (mushroom_budget::may_spend(state(), cfg_, key_, cost, clock_)) {
        if (auto sent = send(cmd::FortressGemStoneSearchFinish{cost}, cost); !sent)
          return tl::make_unexpected(sent.error());
        notice("Gem Mine found {gem}", "success", {{"gem", "a Gem"}});
        return done();
      }
    }
    return kNext;
  }

  // Checks run from cheap to binding: yield to a mine upgrade, then the price, then the attempt
  // gate. The gate comes last because passing it counts as an attempt.
  Step start_search() {
    const auto& mine = fo().buildings.at(Building::GemMine);
    const auto& cost = fo().gem_search.cost;
    std::optional<std::string_view> missing;
    // Without a mine no price is compared, and the level check further down ends the step quietly
    // instead of logging a shortage.
    if (mine.level != 0) {
      if (spendable() < cost.silver)
        missing = "silver";
      else if (res(FortressResourceType::Wood).current < cost.wood)
        missing = "wood";
      else if (res(FortressResourceType::Stone).current < cost.stone)
        missing = "stone";
    }
    // Asked before the price, so a search that could be paid for still gives way to the mine's
    // upgrade.
    if (gem_search_should_yield(fo(), cfg_, key_, spendable(), clock_)) {
      if (gate(Cooldown::GemYield, 30))
        kLog.info(
            "Fortress: holding the gem search back so the Gem Mine (level {}) can be upgraded first. A search would block the upgrade, and starting one straight after the last is why it never got built. The search starts again on its own once the upgrade is under way.",
            mine.level);
      return kNext;
    }
    if (missing) {
      if (gate(Cooldown::GemCost, 60))
        kLog.info(
            "Fortress: the gem mine is not started: it costs {} silver, {} wood and {} stone, and there is not enough {}. Silver counts what is spendable, which is what is left after the Save Money reserve.",
            cost.silver, cost.wood, cost.stone, *missing);
      return kNext;
    }
    if (mine.level == 0) return kNext;
    // A start the gate holds back, the server refuses or that leaves no search running ends the gem step
    // only: the buildings, units and attacks still get their turn.
    const auto n = gem_start_gate(key_, clock_);
    if (!n) return kNext;
    // The warning comes on the third attempt alone; later ones log the plain line again, an hour
    // apart.
    if (*n != 3)
      kLog.info("Fortress: starting gem search");
    else
      kLog.warn(
          "Fortress: the gem mine has been asked to start {} times and the                          fortress still reports no search running. Either the mine needs                          something chosen in the game, or this build is reading the wrong                          field. Asking far less often from here.",
          *n);
    auto sent = send(cmd::FortressGemStoneSearch{});
    if (!sent) {
      kLog.debug("Fortress: the gem search was not started ({})", sent.error().to_string());
      return kNext;
    }
    // An accepted command is not proof of a start. If the answer shows no search, the other steps
    // get their turn and the gate spaces out the next attempt.
    const gs::Fortress* after = (*sent)->fortress ? &*(*sent)->fortress : nullptr;
    if (after == nullptr || !(after->gem_search.start || after->gem_search.finish)) return kNext;
    return done();
  }

  // Either pays to end an upgrade that is nearly done, or completes one whose time is up for free.
  // Both need the target, since the command names the building.
  Step building_finish() {
    const auto& upgrade = fo().building_upgrade;
    if (!upgrade.finish) return kNext;
    const LocalTime finish = *upgrade.finish;
    const std::optional<Building> target = upgrade.target;
    const std::int64_t left = seconds_until(finish, now_);
    if (target && cfg_.fortress_build_skip && cfg_.fortress_build_skip_time != 0 && left >= 1 &&
        static_cast<std::uint64_t>(left) <= std::uint64_t{cfg_.fortress_build_skip_time} * 60) {
      const std::int64_t capped = std::min<std::int64_t>(left, UINT32_MAX);
      // The same ten-minute rounding as for the gem mine: 1500 s left gives 2099 / 600 = 3
      // mushrooms.
      const auto estimate = static_cast<std::uint32_t>(std::max<std::int64_t>(1, (capped + 599) / 600));
      // The flag is set further down when a finish cost far more than estimated; from then on this
      // character waits for the timer.
      if (mushroom_budget::may_spend(state(), cfg_, key_, estimate, clock_) &&
          !has_flag(key_, "fortress_build")) {
        // Taken before the command, because the answer may already carry the lower balance.
        const std::uint32_t before = state().character.mushrooms;
        if (auto sent = send(cmd::FortressBuildFinish{*target, estimate}, estimate); !sent)
          return tl::make_unexpected(sent.error());
        // A fresh state is fetched so that the real cost can be read from the mushroom balance.
        if (auto sent = send(cmd::Update{}); !sent) return tl::make_unexpected(sent.error());
        const std::optional<std::uint32_t> after =
            s_.gamestate ? std::optional(s_.gamestate->character.mushrooms) : std::nullopt;
        // A missing state or a balance that did not fall counts as 0 spent, which also avoids an
        // unsigned wrap.
        const std::uint32_t spent = after && before > *after ? before - *after : 0;
        mushroom_budget::note_measured(key_, estimate, spent, cfg_, clock_);
        const auto name = gs::variant_name(*target);
        // More than three times the estimate trips the flag: with an estimate of 2, spending 6 is
        // tolerated and 7 is not.
        if (std::uint64_t{estimate} * 3 < spent) {
          mark_flag(key_, "fortress_build");
          kLog.error(
              "Fortress: finishing {} early was estimated at {} mushrooms and actually cost {} (balance {} -> {}). That is far enough out that the estimate does not describe this at all, and the reserve and the spending limit are both checked against the estimate, so they would not have caught it. Finishing builds early is now off for this character.",
              name, estimate, spent, before, after.value_or(0));
        } else {
          kLog.info(
              "Fortress: finished {} early for {} mushroom(s) (estimated {}), {} minutes ahead of the timer.",
              name, spent, estimate, left / 60);
        }
        return done();
      }
    }
    // Reached when no early finish was paid for; the 0 in the command asks for completion without
    // mushrooms.
    if (finish < now_ && target) {
      if (auto sent = send(cmd::FortressBuildFinish{*target, 0}); !sent)
        return tl::make_unexpected(sent.error());
      return done();
    }
    return kNext;
  }

  // Picks one building and asks for its upgrade, then sorts the outcome: started, short of
  // resources, refused for this building, or accepted without effect. Each kind of failure leaves
  // a mark, so the next cycle does not repeat the same request.
  Step building_start() {
    if (!cfg_.auto_fortress_upgrade_buildings) return kNext;
    const auto& upgrade = fo().building_upgrade;
    // The builders are free when the finish time has been reached, or when neither a finish nor a
    // target is set.
    const bool free = upgrade.finish ? !(*upgrade.finish > now_) : !upgrade.target;
    if (!free || marked_within({memory(), Mark::FortressBuildShort}, kRefusalHold, clock_)) return kNext;
    const std::uint16_t mine_level = level_of(fo(), Building::GemMine);
    // This just logs. Whether the mine may be chosen is left to choose_building, which gets the
    // same fortress and settings.
    if (fo().gem_search.finish && !cfg_.fortress_mine_upgrade_during_search &&
        gate(Cooldown::GemMineBlocked, 30))
      kLog.info(
          "Fortress: not upgrading the Gem Mine (level {}) while a gem search is running in it. The upgrade would cancel the search. It resumes once the search finishes, or turn off 'Search Gems' to build it now.",
          mine_level);
    const std::uint64_t wood = res(FortressResourceType::Wood).current;
    const std::uint64_t stone = res(FortressResourceType::Stone).current;
    const std::uint64_t silver = spendable();
    // The planner is given the spendable silver, not the full balance, so the reserve is respected
    // in the choice.
    const FortressPlanInput in{
        fo(), cfg_, key_, wood, stone, silver, buildings_from_names(cfg_.fortress_exclude), clock_};
    const std::optional<Building> chosen = choose_building(in);
    const std::uint16_t f = level_of(fo(), Building::Fortress);
    if (!chosen) {
      explain_idle(fo(), cfg_, f, wood, stone, silver, state().character.silver, key_, clock_);
      return kNext;
    }
    const Building b = *chosen;
    const auto name = gs::variant_name(b);
    const std::uint32_t next_level = std::uint32_t{level_of(fo(), b)} + 1;
    // Copied, not referenced, since the messages below still need the old price after the answer
    // has replaced the state.
    const gs::FortressCost cost = fo().buildings.at(b).upgrade_cost;
    kLog.debug("Fortress ({}): upgrading {} -> lvl {} (cost: {} wood, {} stone, {} silver)",
               config::variant_name(cfg_.fortress_building_order), name, next_level, cost.wood, cost.stone,
               cost.silver);
    // Set just for a mine upgrade during a search, so that the finish times before and after can
    // be logged side by side.
    const std::optional<LocalTime> noted_finish =
        b == Building::GemMine ? fo().gem_search.finish : std::optional<LocalTime>();
    auto sent = send(cmd::FortressBuild{b});
    if (!sent) {
      // A cancelled command says nothing about the building, so it ends the run without leaving a
      // mark.
      if (sent.error().was_cancelled()) return tl::make_unexpected(sent.error());
      const std::string text = sent.error().to_string();
      if (wants_resources(sent.error().whole_text())) {
        // Every other building would be refused the same way: the build step rests instead.
        stamp_mark({memory(), Mark::FortressBuildShort}, clock_);
        kLog.info(
            "Fortress: the server refused {} -> level {} for want of resources ({}). Building nothing for half an hour.",
            name, next_level, text);
        return done();
      }
      // The mark names this building alone, so the next turn can choose a different one.
      stamp_refusal(key_, b, clock_);
      kLog.info(
          "Fortress: the server refused {} -> level {} ({}). Passing over it for half an hour and building something else.",
          name, next_level, text);
      return done();
    }
    const gs::Fortress* after = (*sent)->fortress ? &*(*sent)->fortress : nullptr;
    // The server may accept the command and still start nothing, so the answer must show a target
    // or a finish time. Otherwise the building is passed over as if refused.
    const bool started = after && (after->building_upgrade.target || after->building_upgrade.finish);
    if (noted_finish)
      kLog.info(
          "Festung: Mine-Ausbau waehrend der Edelsteinsuche {}. Suche fertig um: vorher {}, nachher {}.",
          started ? "gestartet" : "abgelehnt", day_minute_text(*noted_finish),
          gem_finish_text(after ? after->gem_search.finish : std::nullopt));
    if (started) {
      clear_refusal(key_, b);
      notice("Upgrading {building} to level {level}", "info",
             {{"building", std::string(name)}, {"level", std::to_string(next_level)}});
    } else {
      stamp_refusal(key_, b, clock_);
      kLog.info(
          "Fortress: the server refused to start {} -> level {}. It costs {} wood / {} stone / {} silver and we hold {} / {} / {}, so the block is a game rule, not the price. Most often that the building is already at the Fortress's own level ({}), which nothing may exceed. Passing over it for now and building something else.",
          name, next_level, cost.wood, cost.stone, cost.silver, wood, stone, silver, f);
    }
    return done();
  }

  // Orders missing units first, and looks at unit upgrades when there is nothing to order. One
  // command at most goes out per turn.
  Step units() {
    const bool blocked = training_blocked(key_, fo().building_upgrade, now_);
    const auto unmoved_key = [](FortressUnitType unit) {
      return fmt::format("fortress_unit_{}", gs::variant_name(unit));
    };
    // A kind is held back for two separate reasons: the server refused it within the last hour, or
    // its orders were accepted repeatedly without showing in the state.
    auto held = [&](FortressUnitType unit) {
      return marked_within({memory(), Mark::FortressUnitRefused, std::string(gs::variant_name(unit))},
                           kTrainingHold, clock_) ||
             unmoved::waits(memory(), unmoved_key(unit), clock_);
    };
    if (auto order = pick_unit_to_train(fo(), cfg_, blocked, now_, spendable(), held)) {
      const auto name = gs::variant_name(order->unit);
      const FortressUnitType unit_type = order->unit;
      // An order the answer does not show (no more in training or standing) is not sent every cycle.
      const unmoved::Change change{unmoved_key(unit_type), [unit_type](const gs::GameState& st) {
                                     // The change is judged by comparing this text: number in
                                     // training, number standing and finish time. If an order
                                     // alters none of them, it counts as having had no effect.
                                     if (!st.fortress) return std::string();
                                     const gs::FortressUnit& u = st.fortress->units.at(unit_type);
                                     return fmt::format("{}/{}/{}", u.in_training, u.count,
                                                        debug_form::option_time(u.training.finish));
                                   }};
      const auto watched = unmoved::send(memory(), s_, change, clock_, [&] {
        return send(cmd::FortressBuildUnit{order->unit, order->count});
      });
      // No result means that nothing was sent, so the turn goes on without reaching the upgrades
      // below.
      if (!watched) return kNext;
      const auto& sent = watched->result;
      if (sent) {
        kLog.info("Fortress: ordered {} more {}.", order->count, name);
        // Equality, not "at least", so the line is logged when the count reaches the threshold and
        // not on each later cycle.
        if (watched->cycles == unmoved::kCyclesBeforeWait)
          kLog.info(
              "Fortress: {} {} were ordered {} cycles in a row and the answer never showed them in training. Asking once an hour from here.",
              order->count, name, unmoved::kCyclesBeforeWait);
        return done();
      }
      if (sent.error().was_cancelled()) return tl::make_unexpected(sent.error());
      const std::string text = sent.error().to_string();
      const std::string lower = lower_ascii(sent.error().whole_text());
      // Held back for the hour, so the upgrades, the Hall of Knights and the attacks get their turn; a
      // refusal for a building going up holds it too, since the state need not show that building.
      stamp_mark({memory(), Mark::FortressUnitRefused, std::string(name)}, clock_);
      if (lower.find("while building") != std::string::npos ||
          lower.find("cannot train") != std::string::npos) {
        // Remembered beyond this unit's own mark, so the other kinds are not tried one after
        // another while the building goes up.
        mark_training_blocked(key_);
        if (gate(Cooldown::FortressUnitBuilding, 60))
          kLog.info(
              "Fortress: the barracks are closed while a building is going up. Training resumes when it is finished.");
      } else {
        if (gate(Cooldown::FortressUnit, 60, name))
          kLog.info(
              "Fortress: could not order {} more {} ({}). Trying again once there are resources for them.",
              order->count, name, text);
      }
      // A refused order still ends the turn as a success; from the next cycle the mark makes the
      // step skip this kind.
      return done();
    }
    const std::uint16_t f = level_of(fo(), Building::Fortress);
    for (const auto& row : kUnits) {
      if (!(cfg_.*row.upgrade)) continue;
      const auto& unit = fo().units.at(row.unit);
      const auto& cost = unit.upgrade_cost;
      const MarkKey refused{memory(), Mark::FortressUpgradeRefused, std::string(gs::variant_name(row.unit))};
      // An upgrade the answer does not show (the unit's level the same) is not asked every cycle.
      const FortressUnitType unit_type = row.unit;
      const unmoved::Change change{
          fmt::format("fortress_unit_upgrade_{}", gs::variant_name(unit_type)),
          [unit_type](const gs::GameState& st) {
            return st.fortress ? std::to_string(st.fortress->units.at(unit_type).level) : std::string();
          }};
      // A unit may not exceed the fortress's level, and all three prices must be covered. The
      // marks are checked last.
      if (unit.level < f && res(FortressResourceType::Wood).current >= cost.wood &&
          res(FortressResourceType::Stone).current >= cost.stone && spendable() >= cost.silver &&
          !marked_within(refused, kTrainingHold, clock_) && !unmoved::waits(memory(), change.what, clock_)) {
        const auto watched = unmoved::send(memory(), s_, change, clock_,
                                           [&] { return send(cmd::FortressUpgradeUnit{row.unit}); });
        // Nothing was sent for this unit, so the next kind may still be upgraded this turn.
        if (!watched) continue;
        if (!watched->result) {
          // Refused although it looked affordable: the unit waits the hour like a refused order.
          if (!watched->result.error().was_cancelled()) stamp_mark(refused, clock_);
          return tl::make_unexpected(watched->result.error());
        }
        if (watched->cycles == unmoved::kCyclesBeforeWait)
          kLog.info(
              "Fortress: the {} upgrade was accepted {} cycles in a row and the answer never showed the level rise. Asking once an hour from here.",
              gs::variant_name(unit_type), unmoved::kCyclesBeforeWait);
        return done();
      }
    }
    return kNext;
  }

  // Asks for the upgrade when no building is under way and the price is covered. The waits between
  // requests grow while the level stays the same.
  Step hall_of_knights() {
    if (!cfg_.auto_fortress_upgrade_hok || fo().building_upgrade.finish) return kNext;
    const std::uint16_t level = fo().hall_of_knights_level;
    const auto& price = fo().hall_of_knights_upgrade_price;
    // A price of zero in all three resources is taken as not known, not as free; otherwise the
    // request would always look affordable.
    const bool priced = price.wood != 0 || price.stone != 0 || price.silver != 0;
    const bool affordable = priced && res(FortressResourceType::Wood).current >= price.wood &&
                            res(FortressResourceType::Stone).current >= price.stone &&
                            spendable() >= price.silver;
    if (!affordable || !hok_may_ask(key_, level, clock_)) return kNext;
    // Noted before the command goes out, so a refused request lengthens the wait too.
    const HokAsk ask = hok_note_ask(key_, level, clock_);
    // A number of 2 or more means the same level was already asked for, so the earlier request did
    // not raise it.
    if (ask.number >= 2) {
      kLog.info(
          "Fortress: the Hall of Knights stayed at level {} after the last upgrade,                      although the server took it. Asking again now, and then only after {}                      minute(s) while it keeps not going up.",
          level, ask.wait.count() / 60);
      diag::tally("fortress", "hall_of_knights_no_effect");
    }
    if (auto sent = send(cmd::FortressUpgradeHallOfKnights{}); !sent)
      return tl::make_unexpected(sent.error());
    notice("Upgrading the Hall of Knights to level {level}", "info",
           {{"level", std::to_string(std::uint32_t{level} + 1)}});
    return done();
  }

  const module::ModuleContext& ctx_;
  core::Session& s_;
  const core::clock::Clock& clock_;
  const std::string& key_;
  const config::BotConfig& cfg_;
  // Set at the start of go(); the steps must not run before that.
  LocalTime now_{};
};

}  // namespace

// The switch is read before the lock, so a disabled module does not wait for a session that is in
// use elsewhere.
core::Result<void> tend(const module::ModuleContext& ctx) {
  if (!ctx.settings.auto_fortress) return {};
  // Held until the run is over, so no other user of the session can change the state between a
  // decision and its command.
  std::unique_lock lock(ctx.session->lock);
  return Run(ctx, ctx.session->session).go();
}

// Reports success whatever happened, so trouble in the fortress does not count as a failed module
// in the loop.
core::Result<void> run(const module::ModuleContext& ctx) {
  auto result = tend(ctx);
  if (!result) {
    // A lost session or a server fault would otherwise go unseen at the default level; the game's
    // ordinary refusals stay quiet.
    const std::string text = result.error().to_string();
    const auto& clock = *ctx.env.clock;
    // The ten-minute check stands last, so that quiet refusals and cancellations do not use it up.
    // It goes by the error text, so a different error is still logged at once.
    if (!is_soft_refusal(result.error().whole_text()) && !result.error().was_cancelled() &&
        once_per_ten_minutes(ctx.memory, Once::FortressError, text, clock))
      kLog.warn("Fortress: {}", text);
    else
      kLog.debug("Fortress: {}", text);
  }
  return {};
}

// Finds the first enabled kind that is below its limit, not in training and not held, and works
// out how many can be paid for. An empty `held` holds nothing back.
std::optional<UnitOrder> pick_unit_to_train(const gs::Fortress& fortress, const config::BotConfig& settings,
                                            bool blocked, LocalTime now, std::uint64_t spendable_silver,
                                            const std::function<bool(gs::FortressUnitType)>& held) {
  if (blocked) return std::nullopt;
  for (const auto& row : kUnits) {
    if (!(settings.*row.train) || (held && held(row.unit))) continue;
    auto it = fortress.units.find(row.unit);
    if (it == fortress.units.end()) continue;
    const auto& u = it->second;
    // Units in training count as present, so an order is not placed twice. The sum is formed in 32
    // bits.
    const std::uint32_t have = std::uint32_t{u.count} + u.in_training;
    const bool training = u.training.finish && *u.training.finish > now;
    // Being at or above the limit is ruled out here, which keeps the subtraction below from
    // wrapping.
    if (have >= u.limit || training) continue;
    std::uint32_t count = u.limit - have;
    // With a limit of 20 and 14 present, 6 are missing; 1000 silver at 300 each pays for 3. With
    // 200 silver the count is 0 and the next kind is looked at. A price of 0 sets no cap.
    if (const std::uint64_t price = u.training.cost.silver; price > 0)
      count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, spendable_silver / price));
    if (count > 0) return UnitOrder{row.unit, count};
  }
  return std::nullopt;
}

// An upgrade under way does not block by itself; it blocks once the server has refused an order
// because of it. When no upgrade is running any more, the flag is cleared here, so nobody else has
// to reset it.
bool training_blocked(std::string_view character_key, const gs::FortressAction<Building>& upgrade,
                      LocalTime now) {
  const bool under_way = upgrade.finish ? *upgrade.finish > now : upgrade.target.has_value();
  auto& blocked = fortress_memory(character_key).training_blocked;
  if (under_way) return blocked.get();
  blocked.set(false);
  return false;
}

void mark_training_blocked(std::string_view character_key) {
  fortress_memory(character_key).training_blocked.set(true);
}

// Returns the number of this attempt, or nothing while the wait still runs. Counting from the
// first, attempts can come at 0, 1, 6, 36 and 96 minutes, then hourly. A held-back call changes
// neither the count nor the time.
std::optional<std::uint32_t> gem_start_gate(std::string_view character_key, const core::clock::Clock& clock) {
  const auto now = clock.monotonic();
  return fortress_memory(character_key).gem_starts.access([&](auto& starts) -> std::optional<std::uint32_t> {
    if (!starts) {
      starts.emplace(1u, now);
      return 1;
    }
    auto& [n, last] = *starts;
    const std::chrono::seconds wait = n <= 1   ? std::chrono::seconds(60)
                                      : n == 2 ? std::chrono::seconds(300)
                                      : n == 3 ? std::chrono::seconds(1800)
                                               : std::chrono::seconds(3600);
    // The first comparison treats a stamp ahead of the clock as no time passed.
    if (now < last || now - last < wait) return std::nullopt;
    // Stops at the maximum, because wrapping to 0 would bring back the short waits.
    if (n != UINT32_MAX) ++n;
    last = now;
    return n;
  });
}

void forget_gem_start_attempts(std::string_view character_key) {
  fortress_memory(character_key).gem_starts.reset();
}

// True when the number differs from the last one noted, and 0 counts as no target. Just one number
// is kept, so going from A to B and back to A reports three changes.
bool note_gem_target(std::string_view character_key, std::int64_t raw) {
  if (raw == 0) return false;
  return fortress_memory(character_key).gem_target.access([&](std::optional<std::int64_t>& last) {
    if (last == raw) return false;
    last = raw;
    return true;
  });
}

void log_gem_named(std::int64_t raw, const std::optional<gs::GemType>& target, std::string_view name) {
  static constexpr std::string_view kKinds[] = {
      "?", "Strength", "Dexterity", "Intelligence", "Constitution", "Luck", "Black", "Legendary"};
  // 34 gives 3 and so "Intelligence". Numbers below 10, above 79 or negative fall outside the
  // table and show as "?".
  const std::int64_t tens = raw / 10;
  const std::string_view kind = tens >= 1 && tens <= 7 ? kKinds[tens] : "?";
  kLog.info(
      "Fortress: gem collected. Named as: {}. raw={}, read as {} from the tens digit. (The ones digit would say {}; the tens digit is the one that matches what arrives in the bag.)",
      name, raw, kind,
      debug_form::option(target, [](gs::GemType g) { return std::string(gs::variant_name(g)); }));
}

// Empty slots are skipped and equal gems are kept as separate entries. The value is part of the
// pair, so a second gem of the same type but another value is told apart.
GemSnapshot gem_snapshot(const gs::Backpack& bag) {
  GemSnapshot out;
  for (const auto& item : bag)
    if (item && item->typ.kind == gs::ItemType::Kind::Gem)
      out.emplace_back(describe(*item), item->typ.gem.value);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> item_descriptions(const gs::Backpack& bag) {
  std::vector<std::string> out;
  for (const auto& item : bag)
    if (item) out.push_back(describe(*item));
  return out;
}

namespace {
// What `after` holds beyond `before`, one for one.
template <class T>
std::vector<T> added(const std::vector<T>& before, std::vector<T> after) {
  // Removes one match per earlier entry: before {A} and after {A, A, B} leaves {A, B}. `after` is
  // taken by value, so the caller's list stays whole.
  for (const auto& b : before)
    if (auto it = std::find(after.begin(), after.end(), b); it != after.end()) after.erase(it);
  return after;
}
}  // namespace

std::optional<std::string> new_gems(const GemSnapshot& before, const GemSnapshot& after) {
  // Exactly one new gem gives a name. None or several give nothing, since it would be unclear
  // which one the mine produced.
  auto left = added(before, after);
  if (left.size() == 1) return left.front().first;
  return std::nullopt;
}

std::optional<std::string> found_gem_name(const std::vector<std::string>& before,
                                          const std::vector<std::string>& after) {
  // Works on all items, so a single new item of any kind is named, and a gem arriving together
  // with something else is not.
  auto left = added(before, after);
  if (left.size() == 1) return left.front();
  return std::nullopt;
}

std::string gem_finish_text(const std::optional<LocalTime>& finish) {
  return finish ? day_minute_text(*finish) : std::string("keine Suche mehr");
}

// Says whether the wait for this level is over. A level above the noted one proves the upgrade
// worked, so the note is dropped and asking is free again.
bool hok_may_ask(std::string_view character_key, std::uint16_t level, const core::clock::Clock& clock) {
  const auto now = clock.monotonic();
  return fortress_memory(character_key).hall_of_knights.access([&](std::optional<HokMemo>& memo) {
    if (!memo) return true;
    if (memo->level < level) {
      memo.reset();
      return true;
    }
    return now >= memo->last && now - memo->last >= memo->wait;
  });
}

// Counts requests made at one level and returns the number with the wait that follows it. Must be
// called once per request, after hok_may_ask has agreed.
HokAsk hok_note_ask(std::string_view character_key, std::uint16_t level, const core::clock::Clock& clock) {
  const auto now = clock.monotonic();
  return fortress_memory(character_key).hall_of_knights.access([&](std::optional<HokMemo>& held) -> HokAsk {
    HokMemo& memo = held ? *held : held.emplace();
    // A new entry starts at count 0, so its first ask counts 1 like one at another level.
    std::uint32_t n = 1;
    if (memo.level == level) n = memo.count == UINT32_MAX ? UINT32_MAX : memo.count + 1;
    using std::chrono::seconds;
    // The first wait is a minute, then 1, 2, 4 and 8 hours, and from the sixth request 12, as the
    // 16 hours computed are capped. Testing n < 2 first also keeps n - 2 from wrapping.
    const seconds wait =
        n < 2 ? seconds(60)
              : std::min(seconds(3600) * (1 << std::min<std::uint32_t>(n - 2, 4)), seconds(43200));
    memo = HokMemo{n, level, now, wait};
    return {n, wait};
  });
}

}  // namespace korva_sf_lib::bot::fortress
