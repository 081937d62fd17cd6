/*
 * Spends a character's silver on attribute points, one upgrade command at a time, and learns from
 * each answer what the next point may cost. A run first compares the character with the last look
 * to price a point bought elsewhere, then loops: choose an attribute, bound its price, check the
 * bound against the spendable silver, send the command and read the result from the updated game
 * state. Prices paid and refusals go to the price tables, whose bounds steer later rounds and
 * runs. The run holds the session's lock until it returns and, when its loop ends, takes a fresh
 * look as the base for the next comparison.
 */
#include "app/bot/upkeep/skills.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/bot/module/context.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/refusal_holds.h"
#include "app/bot/services/savings.h"
#include "app/bot/services/silver.h"
#include "app/bot/upkeep/item/score.h"
#include "app/bot/upkeep/skill_price_marks.h"
#include "app/bot/upkeep/skill_prices.h"
#include "app/bot/upkeep/skills_memory.h"
#include "app/bot/upkeep/tavern/quest.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"
#include "core/simulate/fighter.h"
#include "core/simulate/squad.h"

namespace korva_sf_lib::bot::skills {

namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace sim = korva_sf_core::simulate;
namespace command = korva_sf_core::command;
using gs::AttributeType;
using gs::Class;

constexpr core::log::Target kLog("korva_sf_lib::bot::skills");
// How long one refused attribute is left alone; while it is the one chosen, the run stops there
// and does not turn to another.
constexpr std::chrono::minutes kRefusalHold{30};
constexpr int kMaxPointsPerRun = 25;
// Each candidate gets this many points at once in the simulation, though a round of the run buys
// just one.
constexpr std::uint32_t kSimulatedPoints = 25;
constexpr std::uint32_t kSimulatedBattles = 25;
// Candidates at most this many wins behind the best count as its equals, so that chance in a few
// battles does not decide alone.
constexpr std::uint32_t kSimulationSlack = 5;

// The order matters: a position here is the slot in the stored prices, the index into the basis
// values and the order of the ratio weights, and ties go to the earlier entry.
constexpr std::array<AttributeType, 5> kAttributes{AttributeType::Strength, AttributeType::Dexterity,
                                                   AttributeType::Intelligence, AttributeType::Constitution,
                                                   AttributeType::Luck};

using Seen = SeenPrice;
// Slots are indexed without a range check, so a change in the number of attributes must fail the
// build here.
static_assert(std::tuple_size_v<CharacterPrices> == kAttributes.size());

// Attribute numbers start at 1 and slots at 0, so Strength, number 1, is slot 0.
std::size_t slot_of(AttributeType a) {
  return static_cast<std::size_t>(gs::number(a) - 1);
}

// The test is made before adding, as the unsigned sum would wrap to a small number and make a huge
// price look affordable.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// The most the next point of `a` may cost, from the prices seen of the character's points of it (one was
// paid). Each point costs more than the one before, so the last price alone would let one point through
// past the reserve.
std::uint64_t price_bound(const CharacterPrices& all, AttributeType a) {
  // The caller must have seen a price paid for this attribute: with `last` at 0 the result says
  // nothing of the cost.
  const Seen& seen = all[slot_of(a)];
  std::uint64_t rise = 0;
  if (seen.rise && *seen.rise > 0) {
    // The last rise again, or grown in the ratio of the last two prices where the rises grow.
    const std::uint64_t before = seen.last - *seen.rise;
    // With prices 100 and then 110, `last` is 110, the rise 10 and `before` 100. The grown rise is
    // 10 * 110 / 100, rounded up to 11, so the bound is 121. With no earlier price to divide by,
    // the plain rise stands.
    rise = *seen.rise;
    if (before > 0) {
      // The product of two 64-bit numbers needs 128 bits. Adding `before - 1` rounds the division
      // up, as a bound must not fall below the estimate.
      const unsigned __int128 grown =
          (static_cast<unsigned __int128>(rise) * seen.last + before - 1) / before;
      rise = grown > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(grown);
    }
  } else {
    // Without a rise of its own, which also covers two equal prices, the attribute borrows the
    // largest rise among the others.
    bool any = false;
    for (const Seen& other : all)
      if (other.rise && *other.rise > 0) {
        rise = std::max(rise, *other.rise);
        any = true;
      }
    // With no rise known at all, a quarter of the last price is assumed, rounded up without the
    // overflow that adding 3 first could cause: a last price of 10 gives 2 + 1, so the bound is
    // 13.
    if (!any) rise = seen.last / 4 + (seen.last % 4 != 0);
  }
  // A refusal after the last purchase may have shown that the point costs more than the estimate,
  // so the higher of the two counts.
  return std::max(saturating_add(seen.last, rise), seen.at_least);
}

// Sets the floor a refusal proved and leaves the last price and its rise alone; remember_price
// clears the floor once a point is paid for.
void note_too_little(std::string_view character_key, AttributeType attribute, std::uint64_t at_least) {
  skill_prices::update(character_key,
                       [&](CharacterPrices& all) { all[slot_of(attribute)].at_least = at_least; });
}

// A point bought outside the module (by hand in the game, or through the controlling application) shows
// as one attribute one higher than at the last look, with less silver: the difference is its price.
void learn_from_last_look(module::CharacterMemory& memory, const gs::GameState& state,
                          std::string_view server) {
  const LastLook now{state.character.attribute_basis.values, state.character.silver};
  // The new look replaces the old one in the same access, so each difference is examined once,
  // even when the checks below find no price in it.
  const std::optional<LastLook> last = memory.of<SkillsMemory>().last_look.access(
      [&](std::optional<LastLook>& look) { return std::exchange(look, now); });
  if (!last || now.silver >= last->silver) return;
  std::optional<std::size_t> risen;
  for (std::size_t i = 0; i < now.basis.size(); ++i) {
    if (now.basis[i] == last->basis[i]) continue;
    // Two changed attributes, a fall or a rise of more than one cannot be priced as a single
    // point, so nothing is learnt. Strength going from 10 to 11 while silver falls from 500 to 380
    // gives a price of 120.
    if (risen || now.basis[i] != last->basis[i] + 1) return;
    risen = i;
  }
  if (!risen) return;
  const std::uint64_t price = last->silver - now.silver;
  kLog.info("Skills: a point of {} was bought outside the bot for {} silver; the price is noted",
            gs::variant_name(kAttributes[*risen]), price);
  remember_price(memory.character_key(), kAttributes[*risen], price);
  // The count already includes the new point, while marks are kept by the points bought before it,
  // hence the minus one. A count of 0 is skipped because subtracting from it would wrap.
  if (const std::uint32_t bought = state.character.attribute_times_bought[kAttributes[*risen]]; bought > 0)
    skill_price_marks::note_paid(server, bought - 1, price);
}

// Overwrites the last look without comparing, so that points the run bought itself are not taken
// for outside purchases next time.
void take_look(module::CharacterMemory& memory, const gs::GameState& state) {
  memory.of<SkillsMemory>().last_look.set(
      LastLook{state.character.attribute_basis.values, state.character.silver});
}

// Said once a day per attribute, in the log and to the controlling application: what holds the point and
// what lets buying go on.
void tell_unbounded(module::CharacterMemory& memory, AttributeType attribute, std::uint64_t spendable,
                    bool unreadable, const core::clock::Clock& clock) {
  const std::string_view name = gs::variant_name(attribute);
  if (!cooldown_elapsed(memory, Cooldown::SkillPriceUnknown, name, 1440, clock)) return;
  // The placeholders stay in `text`, which goes to the notice with their values beside it; only
  // the copy for the log is filled in.
  const std::string text =
      unreadable
          ? "Skills: not buying a point of {attribute}: the file of the prices seen cannot be read now, and without a price a point could take the silver under the reserve. Buying goes on once it reads again, or with the reserve turned off."
          : "Skills: not buying a point of {attribute}: its price is not known yet, and a point could cost more than the {spendable} silver above the reserve. One point bought by hand teaches the price; so does turning the reserve off.";
  std::string line = text;
  line.replace(line.find("{attribute}"), 11, name);
  // The text for an unreadable file has no {spendable}, so this search may find nothing, unlike
  // the one for {attribute}.
  if (auto at = line.find("{spendable}"); at != std::string::npos)
    line.replace(at, 11, std::to_string(spendable));
  kLog.info("{}", line);
  record_notice(memory.character_key(), text, "info",
                {{"attribute", std::string(name)}, {"spendable", std::to_string(spendable)}}, clock);
}

// Holds the replacement for the battle simulation; while it is empty the real one runs. The mutex
// covers both setting and calling it.
struct Seam {
  std::mutex mu;
  SimulateRaised simulate;
};

Seam& seam() {
  static Seam s;
  return s;
}

AttributeType main_of(Class c) {
  return item::main_attribute(item::class_index(c));
}

// The warrior and mage families share main 0.4, Constitution 0.4, Luck 0.2; the scout family and the
// Bloodweaver lean on Luck.
bool luck_leaning(Class c) {
  switch (c) {
    case Class::Scout:
    case Class::Assassin:
    case Class::DemonHunter:
    case Class::PlagueDoctor:
    case Class::Bloodweaver:
      return true;
    default:
      return false;
  }
}

// Picks the attribute furthest below its target share of main, Constitution and Luck together; the
// other two attributes do not count. For a warrior with main 100, Constitution 60 and Luck 40, the
// shares are 0.5, 0.3 and 0.2 against targets of 0.4, 0.4 and 0.2, so Constitution is chosen.
AttributeType choose_auto(const gs::GameState& state) {
  const gs::AttributeMap& v = state.character.attribute_basis;
  const AttributeType main = main_of(state.character.class_);
  std::array<std::pair<AttributeType, double>, 3> targets =
      luck_leaning(state.character.class_)
          ? std::array<std::pair<AttributeType, double>, 3>{{{main, 0.5},
                                                             {AttributeType::Luck, 0.3},
                                                             {AttributeType::Constitution, 0.2}}}
          : std::array<std::pair<AttributeType, double>, 3>{
                {{main, 0.4}, {AttributeType::Constitution, 0.4}, {AttributeType::Luck, 0.2}}};
  const double total = static_cast<double>(v[main]) + v[AttributeType::Constitution] + v[AttributeType::Luck];
  // Without any points there are no shares, and the divisions below would be by zero.
  if (total == 0) return main;
  AttributeType best = targets[0].first;
  double best_deficit = targets[0].second - v[best] / total;
  for (std::size_t i = 1; i < targets.size(); ++i) {
    const double deficit = targets[i].second - v[targets[i].first] / total;
    // The strict comparison leaves ties with the earlier target, the main attribute first.
    if (deficit > best_deficit) {
      best = targets[i].first;
      best_deficit = deficit;
    }
  }
  return best;
}

// Raises the lowest attribute other than the main one, the earlier in kAttributes on a tie. Four
// of the five always qualify, so `best` is set when it is read.
AttributeType choose_universal(const gs::GameState& state) {
  const gs::AttributeMap& v = state.character.attribute_basis;
  const AttributeType main = main_of(state.character.class_);
  std::optional<AttributeType> best;
  for (AttributeType a : kAttributes)
    if (a != main && (!best || v[a] < v[*best])) best = a;
  return *best;
}

// Compares each attribute's share of the weights with its share of all five basis values and picks
// the largest shortfall. Weights 2, 0, 0, 1, 1 with values 50, 10, 10, 20, 10 leave Strength at 0,
// Constitution at 0.05 and Luck at 0.15, so Luck is chosen.
std::optional<AttributeType> choose_ratio(const gs::GameState& state, const config::BotConfig& s) {
  const std::array<std::uint64_t, 5> weights{s.skill_strength_ratio, s.skill_dexterity_ratio,
                                             s.skill_intelligence_ratio, s.skill_constitution_ratio,
                                             s.skill_luck_ratio};
  std::uint64_t weight_sum = 0, value_sum = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    weight_sum += weights[i];
    value_sum += state.character.attribute_basis.values[i];
  }
  // All weights at zero means that nothing is wanted: the empty result ends the run's loop without
  // an error.
  if (weight_sum == 0) return std::nullopt;
  if (value_sum == 0) return AttributeType::Strength;
  std::optional<AttributeType> best;
  double best_score = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    // A weight of zero excludes the attribute, which could otherwise win when the weighted ones
    // are all above their shares.
    if (weights[i] == 0) continue;
    const double score =
        static_cast<double>(weights[i]) / static_cast<double>(weight_sum) -
        static_cast<double>(state.character.attribute_basis.values[i]) / static_cast<double>(value_sum);
    if (!best || score > best_score) {
      best = kAttributes[i];
      best_score = score;
    }
  }
  return best;
}

sim::SimulationResult simulate(const sim::Fighter& raised, const sim::Fighter& as_is) {
  {
    Seam& s = seam();
    std::lock_guard lock(s.mu);
    // The replacement runs with the mutex held, so it must not call set_simulation_for_tests,
    // which would wait for the same mutex. The real battles below run after it is released.
    if (s.simulate) return s.simulate(raised, as_is);
  }
  return sim::simulate_battles(std::span(&raised, 1), std::span(&as_is, 1), kSimulatedBattles, false);
}

// Lets a copy of the character with extra points in one candidate fight the character as it is,
// once per candidate, and compares the wins. Among the near-best candidates the one bought least
// often is taken, which spreads the points.
AttributeType choose_simulated(const gs::GameState& state) {
  const sim::Squad squad = sim::squad_from_game_state(state);
  const sim::Fighter as_is = sim::Fighter::from_squad_member(squad.character);
  const std::array<AttributeType, 3> candidates{main_of(state.character.class_), AttributeType::Constitution,
                                                AttributeType::Luck};
  std::array<std::uint32_t, 3> wins{};
  std::uint32_t best = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    sim::SquadMember raised = squad.character;
    std::uint32_t& base = raised.attribute_basis[static_cast<std::size_t>(gs::number(candidates[i]) - 1)];
    // Stops at the largest value instead of wrapping, which would make the raised fighter far
    // weaker.
    base = base > UINT32_MAX - kSimulatedPoints ? UINT32_MAX : base + kSimulatedPoints;
    wins[i] = simulate(sim::Fighter::from_squad_member(raised), as_is).won;
    best = std::max(best, wins[i]);
  }
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // With wins of 18, 14 and 12 the best is 18: 14 + 5 reaches it and stays, 12 + 5 does not. The
    // slack is added to the wins rather than taken from `best`, which could go below zero. The
    // best candidate always passes, so `chosen` is set after the loop.
    if (wins[i] + kSimulationSlack < best) continue;
    if (!chosen || state.character.attribute_times_bought[candidates[i]] <
                       state.character.attribute_times_bought[candidates[*chosen]])
      chosen = i;
  }
  std::string listed;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    listed += fmt::format("{}({}, {}, {})", i ? ", " : "", gs::variant_name(candidates[i]), wins[i],
                          state.character.attribute_times_bought[candidates[i]]);
  kLog.debug(
      "Skills: simulated {} points into each candidate: [{}] as (attribute, wins of {}, points already bought), buying {}",
      kSimulatedPoints, listed, kSimulatedBattles, gs::variant_name(candidates[*chosen]));
  return candidates[*chosen];
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

}  // namespace

// Empty when the ratio weights are all zero or the type matches no case; run then buys nothing
// more. The state is only read, so the choice is made anew after each point.
std::optional<AttributeType> choose_attribute(const gs::GameState& state, const config::BotConfig& s) {
  switch (s.skill_type) {
    case config::SkillType::Auto:
      return choose_auto(state);
    case config::SkillType::Universal:
      return choose_universal(state);
    case config::SkillType::UniversalDungeon: {
      const gs::AttributeMap& v = state.character.attribute_basis;
      return v[AttributeType::Constitution] <= v[AttributeType::Luck] ? AttributeType::Constitution
                                                                      : AttributeType::Luck;
    }
    case config::SkillType::Ratio:
      return choose_ratio(state, s);
    case config::SkillType::Simulation:
      return choose_simulated(state);
  }
  return std::nullopt;
}

// Call it once per point and in the order of purchase, since the rise is taken against the price
// stored before. After 100, a price of 110 stores a rise of 10; a first or a lower price stores
// none. The floor from an earlier refusal is dropped, as it concerned the point now bought.
void remember_price(std::string_view character_key, AttributeType attribute, std::uint64_t price) {
  skill_prices::update(character_key, [&](CharacterPrices& all) {
    Seen& seen = all[slot_of(attribute)];
    seen.rise = seen.last != 0 && price >= seen.last ? std::optional(price - seen.last) : std::nullopt;
    seen.last = price;
    seen.at_least = 0;
  });
}

// Gives the larger of the last price and the refusal floor, without the expected rise that
// price_bound adds. No result means either that nothing was seen or that the prices cannot be
// read.
std::optional<std::uint64_t> remembered_price(std::string_view character_key, AttributeType attribute) {
  const Seen seen = skill_prices::get(character_key).value_or(CharacterPrices{})[slot_of(attribute)];
  const std::uint64_t price = std::max(seen.last, seen.at_least);
  if (price == 0) return std::nullopt;
  return price;
}

core::Result<void> run(const module::ModuleContext& ctx) {
  const config::BotConfig& s = ctx.settings;
  if (!s.auto_skills) return {};
  const core::clock::Clock& clock = *ctx.env.clock;
  const std::string& key = ctx.character_key;
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  // Done before the quest checks, so that a point bought by hand is noticed even in a cycle that
  // then waits.
  learn_from_last_look(ctx.memory, *session.gamestate, session.server_url.text());
  {
    const gs::CurrentAction& action = session.gamestate->tavern.current_action;
    using Kind = gs::CurrentAction::Kind;
    if (action.kind == Kind::Quest || action.kind == Kind::Expedition) {
      if (s.skill_after_quests) {
        kLog.debug("Skills: waiting for the current quest to finish ({})", quest::debug_form(action));
        return {};
      }
      if (s.skill_before_work) {
        kLog.debug("Skills: waiting until we're done adventuring ({})", quest::debug_form(action));
        return {};
      }
    }
  }

  int count = 0;
  while (count < kMaxPointsPerRun) {
    // Checked in each round, because the state is taken afresh after every command.
    if (!session.gamestate) return core::fail(core::CoreError::empty_response());
    const gs::GameState& state = *session.gamestate;
    const std::optional<AttributeType> attribute = choose_attribute(state, s);
    if (!attribute) break;
    // Any other refusal of the game is remembered per attribute for a while, so it is not asked again every
    // cycle.
    const MarkKey refused{ctx.memory, Mark::SkillRefused, std::string(gs::variant_name(*attribute))};
    if (marked_within(refused, kRefusalHold, clock)) {
      if (count == 0)
        kLog.debug("Skills: the server refused {} lately; asking again later", gs::variant_name(*attribute));
      break;
    }
    // These values are copied before the command is sent, because its answer may change the state
    // they come from and they are compared with the result afterwards.
    const std::uint32_t value = state.character.attribute_basis[*attribute];
    const Class cls = state.character.class_;
    const std::uint64_t silver_before = state.character.silver;

    const std::uint64_t savings_reserve = savings::reserve(key, clock);
    // Both reserves come off, first that of the settings and then that of the savings goals; a
    // balance below them counts as 0.
    const std::uint64_t spendable = saturating_sub(spendable_silver(silver_before, s), savings_reserve);
    // While a reserve is set, a point is bought only when a price seen bounds what it may cost: its own
    // attribute's, or else the dearest paid on the server at as many points bought or more. Without one,
    // a point of no known price is tried, as the game's refusal is all that is at stake.
    const bool reserve_set = (s.save_money && s.min_gold > 0) || savings_reserve > 0;
    // An empty `stored` means the prices cannot be read, which the notice below tells apart from a
    // price not yet seen. Either way `own` is then all zeros.
    const std::optional<CharacterPrices> stored = skill_prices::get(key);
    const CharacterPrices seen = stored.value_or(CharacterPrices{});
    const SeenPrice& own = seen[slot_of(*attribute)];
    const std::uint32_t bought_before = state.character.attribute_times_bought[*attribute];
    std::optional<std::uint64_t> bound;
    if (own.last != 0)
      bound = price_bound(seen, *attribute);
    else if (reserve_set) {
      // A refusal floor alone gives no bound here: it says what the point costs at least, not at
      // most. It can only lift a mark that lies below it.
      if (auto marked = skill_price_marks::bound(session.server_url.text(), bought_before))
        bound = std::max(*marked, own.at_least);
    } else if (own.at_least != 0) {
      // With no reserve to protect, the floor just avoids a request bound to fail: after a refusal
      // at 500 spendable silver, the next try waits for 501.
      bound = own.at_least;
    }
    bool buy = false;
    // A missing bound forbids the purchase under a reserve and permits an attempt without one.
    if (reserve_set)
      buy = bound && spendable > 0 && spendable >= *bound;
    else
      buy = bound ? spendable >= *bound : spendable > 0;
    if (!buy) {
      if (count == 0) {
        const std::string cost =
            bound ? fmt::format(", next {} costs about {}", gs::variant_name(*attribute), *bound) : "";
        if (auto goals = savings::describe_goals(key, clock))
          kLog.debug(
              "Skills: holding back so the balance can build up. Saving for {}. Spendable after that: {}{}",
              *goals, spendable, cost);
        else
          kLog.debug("Skills: holding at the Save Money reserve. Spendable {}{}", spendable, cost);
        // The notice is for silver that could be spent but for the unknown price; with nothing
        // spendable, the reserve itself is the reason.
        if (reserve_set && !bound && spendable > 0)
          tell_unbounded(ctx.memory, *attribute, spendable, !stored, clock);
      }
      break;
    }

    const std::uint32_t next = value == UINT32_MAX ? value : value + 1;
    auto sent = core::session::send_command(
        session, command::UpgradeSkill{.attribute = *attribute, .next_attribute = next});
    // A cancelled command is passed on as an error. The other failures end the loop but not the
    // run: too little silver sets a price floor, another refusal by the game starts the hold.
    if (!sent) {
      const std::string text = sent.error().to_string();
      if (sent.error().was_cancelled()) {
        // Nothing was refused: the point is asked again at the next start, at no price learnt from it.
        kLog.debug("Skills: the upgrade of {} did not go out ({})", gs::variant_name(*attribute), text);
        return core::fail(sent.error());
      }
      // Spendable silver plus one becomes the floor, so the same amount is not offered again. The
      // search text is lower case because the error is lowered first.
      if (core::unicode::lower_unicode(sent.error().whole_text()).find("need more gold") != std::string::npos)
        note_too_little(key, *attribute, saturating_add(spendable, 1));
      else if (game_refused(session, sent.error()))
        stamp_mark(refused, clock);  // a lost answer holds nothing: the next cycle asks again
      if (count == 0)
        kLog.info("Skills: cannot upgrade {} ({} -> {}) for {}, silver {}: {}", gs::variant_name(*attribute),
                  value, next, gs::variant_name(cls), silver_before, text);
      break;
    }
    // The answer alone does not prove a purchase: the attribute must stand higher than before. A
    // price is learnt only if silver fell too, so 1000 before and 880 after gives 120.
    bool rose = false;
    std::uint64_t silver_now = silver_before;
    if (session.gamestate) {
      silver_now = session.gamestate->character.silver;
      if (session.gamestate->character.attribute_basis[*attribute] > value) {
        rose = true;
        if (silver_before > silver_now) {
          remember_price(key, *attribute, silver_before - silver_now);
          skill_price_marks::note_paid(session.server_url.text(), bought_before, silver_before - silver_now);
        }
      }
    }
    kLog.info("Skills: upgraded {} from {} to {} for {} (silver {} -> {})", gs::variant_name(*attribute),
              value, next, gs::variant_name(cls), silver_before, silver_now);
    ++count;
    // Without a visible rise the next round would start from the same value and could send the
    // same upgrade again, up to the limit of the run.
    if (!rose) break;
  }
  // Makes the points bought above part of the last look.
  if (session.gamestate) take_look(ctx.memory, *session.gamestate);
  if (count > 0) kLog.info("Skills: bought {} attribute upgrade(s) this cycle", count);
  return {};
}

// Passing an empty function brings the real simulation back. The setting is shared by the whole
// process.
void set_simulation_for_tests(SimulateRaised simulate) {
  Seam& s = seam();
  std::lock_guard lock(s.mu);
  s.simulate = std::move(simulate);
}

}  // namespace korva_sf_lib::bot::skills
