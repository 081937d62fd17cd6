/*
 * Runs one pass of pet work on a logged-in account: it reads the session's pets, picks a step by
 * the settings and sends the command for it. The run holds the session's lock and tries a dungeon
 * fight, then a duel; either one, once handled, ends the pass, and otherwise feeding and brewing
 * take a turn each. Feeding turns the pets into a candidate list, sorts it by the chosen mode and
 * feeds the first one. Refusals go into the pets memos, which later passes ask before they try the
 * same pet or the arena again. Other failed commands become the run's error.
 */
#include "app/bot/dungeons/pets/module.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "app/bot/dungeons/pets/memo.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/records/battle_history.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::pets {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using core::clock::LocalTime;

constexpr core::log::Target kLog("korva_sf_lib::bot::pets");

// The class of each pet position (0 warrior, 1 mage, 2 scout), per habitat in habitat order.
constexpr std::array<std::array<std::uint8_t, 20>, 5> kPetClasses = {{
    {2, 0, 0, 1, 1, 1, 2, 2, 2, 0, 1, 1, 2, 2, 0, 0, 1, 0, 0, 2},  // Shadow
    {0, 0, 1, 1, 2, 2, 1, 0, 0, 1, 1, 2, 2, 1, 1, 0, 0, 0, 1, 2},  // Light
    {0, 0, 2, 2, 0, 2, 1, 1, 0, 0, 2, 0, 2, 2, 1, 1, 1, 0, 0, 0},  // Earth
    {2, 2, 0, 1, 1, 2, 2, 1, 0, 1, 1, 2, 2, 2, 2, 2, 1, 0, 1, 0},  // Fire
    {1, 0, 0, 0, 0, 2, 0, 2, 2, 0, 1, 1, 1, 0, 1, 1, 0, 1, 0, 2},  // Water
}};

// Part of the server's error text for a refused duel. duel() looks for it case-sensitively, and
// any other error text fails the run.
constexpr std::string_view kNoMoreDuels = "already have a pvp pet of this class today";

// A pet that may be fed, copied together with its habitat's fruits before the command goes out.
// feed() later compares these old numbers with the new state, so they must not be references into
// the session.
struct FeedCandidate {
  gs::Pet pet;
  std::uint16_t fruits = 0;  // the habitat's
  std::size_t habitat = 0;   // 0 to 4
  std::size_t position = 0;  // in the habitat, 0 to 19
};

std::string_view habitat_name(gs::HabitatType h) {
  return gs::variant_name(h);
}

// The sorts here are stable, so pets that tie stay in habitat order and then position order. With
// levels 40, 5, 40, 20 for pets 3, 22, 30, 95, the descending sort puts pet 3 ahead of pet 30.
void sort_feed_by_level_asc(std::vector<FeedCandidate>& c) {
  std::stable_sort(c.begin(), c.end(),
                   [](const auto& a, const auto& b) { return a.pet.level < b.pet.level; });
}
void sort_feed_by_level_desc(std::vector<FeedCandidate>& c) {
  std::stable_sort(c.begin(), c.end(),
                   [](const auto& a, const auto& b) { return a.pet.level > b.pet.level; });
}
void sort_feed_by_id_desc(std::vector<FeedCandidate>& c) {
  std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.pet.id > b.pet.id; });
}
// By the place of the pet's id in the user's list; ids missing from it come last.
void sort_feed_by_priority(std::vector<FeedCandidate>& c, const std::vector<std::uint32_t>& order) {
  // An id that is not in the list gets the list's size as its place. With the order {30, 3}, pet
  // 30 has place 0, pet 3 place 1 and pet 22 place 2, behind both.
  auto place = [&](std::uint32_t id) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), id) - order.begin());
  };
  std::stable_sort(c.begin(), c.end(),
                   [&](const auto& a, const auto& b) { return place(a.pet.id) < place(b.pet.id); });
}
void sort_habitats_by_total_desc(std::vector<HabitatTotal>& t) {
  std::stable_sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.total > b.total; });
}

// A level of 0 marks a pet the player does not have.
bool owns_a_pet(const gs::Habitat& h) {
  return std::any_of(h.pets.begin(), h.pets.end(), [](const gs::Pet& p) { return p.level != 0; });
}

// Done ends the run after a fight or a day's refusal; Continue lets the run go on to its next
// step.
enum class Outcome { Done, Continue };

// Fights at most one free dungeon. A missing free time counts as not free here, while duel() takes
// a missing time as free.
core::Result<Outcome> explore(core::Session& session, const module::ModuleContext& ctx) {
  const auto& s = ctx.settings;
  const auto& clock = *ctx.env.clock;
  const gs::Pets& pets = *session.gamestate->pets;
  const LocalTime now = clock.local();
  const auto& next = pets.next_free_exploration;
  // The comparison is strict: 60 or exactly 90 seconds after the announced time is still too
  // early, 91 is late enough.
  const bool free_now = next && *next + std::chrono::seconds(90) < now;
  // The cooldown is asked last, so it is touched only when the notice is really due. It then stays
  // quiet for 360 minutes.
  if (!next && s.pet_dungeons_enable && cooldown_elapsed(ctx.memory, Cooldown::PetDungeonNoTimer, 360, clock))
    kLog.info(
        "Pets: not fighting a pet dungeon: the game sends no time for the next free fight, and on this account that has meant every fight cost a mushroom");
  if (!s.pet_dungeons_enable) return Outcome::Continue;
  if (!free_now) {
    kLog.debug("Pets: Free exploration on cooldown");
    return Outcome::Continue;
  }
  const auto pick = pick_dungeon_fight(pets);
  if (!pick) {
    kLog.debug("Pets: Free exploration available but no explorable habitat with a usable pet found");
    return Outcome::Continue;
  }
  kLog.info("Pets: Fighting habitat {} dungeon pos {} with pet {} (pet lvl {}, enemy lvl {}, margin {:+})",
            habitat_name(pick->habitat), pick->enemy_pos, pick->pet_id, pick->pet_level, pick->enemy_level,
            pick->margin);
  auto sent = core::session::send_command(
      session, cmd::FightPetDungeon{.use_mush = false,
                                    .habitat = pick->habitat,
                                    .enemy_pos = static_cast<std::uint32_t>(pick->enemy_pos),
                                    .player_pet_id = pick->pet_id});
  // A failed fight is the run's error and is not recorded in the battle history.
  if (!sent) return core::fail(sent.error());
  const std::string enemy = fmt::format("{} Dungeon", habitat_name(pick->habitat));
  battle_history::record_fight(*sent, ctx.character_key, battle_history::BattleKind::PetDungeon,
                               "Pet Dungeon", enemy, clock);
  return Outcome::Done;
}

// Sends at most one duel, free or paid for with one mushroom. It gives Continue without sending
// when there is no opponent, the day was refused, the duel may not be paid for, or no habitat is
// left.
core::Result<Outcome> duel(core::Session& session, const module::ModuleContext& ctx) {
  const auto& s = ctx.settings;
  const auto& clock = *ctx.env.clock;
  const gs::GameState& state = *session.gamestate;
  const gs::Pets& pets = *state.pets;
  if (pets.opponent.pet_count == 0 || duels_refused_today(ctx.character_key, clock)) return Outcome::Continue;
  const auto& next = pets.opponent.next_free_battle;
  const bool free = !next || *next < clock.local();
  bool go = free;
  if (s.pets_arena_all_habitats) {
    // The gate is asked every time, so that its own refusal notes are kept even for a free duel.
    const bool paid_allowed = mushroom_budget::may_spend(state, s, ctx.character_key, 1, clock);
    go = free || paid_allowed;
  }
  if (!go) {
    kLog.debug(
        "Pets: the free duel is spent. The habitats that have not fought today still could, for a mushroom each, which is \"Fight the pet arena with every habitat\" on the Mushrooms page.");
    return Outcome::Continue;
  }
  auto totals = pvp_habitat_totals(pets);
  sort_habitats_by_total_desc(totals);
  // The totals are sorted from the highest down, so the first match is the strongest habitat still
  // able to fight. With Water 30 already used today, Shadow 10 and Earth 5, Shadow is taken.
  const auto chosen = std::find_if(totals.begin(), totals.end(), [&](const HabitatTotal& t) {
    const gs::Habitat& h = pets.habitats.at(t.habitat);
    return !h.battled_opponent && owns_a_pet(h);
  });
  if (chosen == totals.end()) {
    kLog.debug("Pets: PvP: every habitat has battled today or has no usable pet");
    return Outcome::Continue;
  }
  const std::uint32_t opponent = pets.opponent.id;
  kLog.info("Pets: PvP duel vs opponent {} using {} (total pet lvl {}, {})", opponent,
            habitat_name(chosen->habitat), chosen->total, free ? "free" : "paid for");
  // The balance is read before the send because the answer can change the session's state, and the
  // log below needs the old number.
  const std::uint32_t before = state.character.mushrooms;
  const cmd::FightPetOpponent fight{.habitat = chosen->habitat, .opponent_id = opponent};
  // A paid duel is a spend the gate granted, not a charge nobody asked for.
  auto sent = free ? core::session::send_command(session, fight)
                   : mushroom_budget::send_granted(session, fight, ctx.character_key, 1, s, clock);
  if (!sent) {
    const core::CoreError& e = sent.error();
    // This refusal is an expected end of the day's duels and not a failure. The note makes duel()
    // give Continue at its start until the next local day, so later runs reach feeding.
    if (e.is(core::CoreError::Kind::ServerError) && e.text().find(kNoMoreDuels) != std::string::npos) {
      kLog.info("Pets: the server allows no more pet duels today ({}); leaving the pet arena until tomorrow",
                e.to_string());
      note_duels_refused_today(ctx.character_key, clock);
      return Outcome::Done;
    }
    return core::fail(e);
  }
  const gs::GameState* after = *sent;
  if (!free) {
    // The log shows a cost of 0 when the balance did not fall, as subtracting the unsigned numbers
    // would otherwise wrap around.
    const std::uint32_t now_held = after->character.mushrooms;
    kLog.info("Pets: that duel cost {} mushroom(s), balance {} -> {}",
              before > now_held ? before - now_held : 0, before, now_held);
  }
  battle_history::record_fight(after, ctx.character_key, battle_history::BattleKind::PetArena, "Pet Arena",
                               "Pet Opponent", clock);
  return Outcome::Done;
}

// Both indexes go into the table unchecked: habitat must be 0 to 4 and position 0 to 19.
bool class_ignored(const config::BotConfig& s, std::size_t habitat, std::size_t position) {
  switch (kPetClasses[habitat][position]) {
    case 0:
      return s.pets_feed_ignore_warrior;
    case 1:
      return s.pets_feed_ignore_mage;
    default:
      return s.pets_feed_ignore_scout;
  }
}

// Gives whether a pet was fed.
core::Result<bool> feed(core::Session& session, const module::ModuleContext& ctx, const gs::Pets& pets,
                        bool assembly) {
  const auto& s = ctx.settings;
  const auto& clock = *ctx.env.clock;
  // The limit counts the fruits of all pets together. With a limit of 3, one pet fed three times
  // stops feeding for the others too.
  if (s.pet_feed_max_amount_enable) {
    std::uint64_t fed = 0;
    for (const auto& [type, h] : pets.habitats)
      for (const gs::Pet& p : h.pets)
        fed += p.fruits_today;
    if (fed >= s.pet_feed_max_amount) return false;
  }
  // A cap of 0 means the state gives none, and 100 is used.
  const std::uint16_t cap = pets.max_pet_level == 0 ? 100 : pets.max_pet_level;
  const std::uint16_t daily = assembly ? 9 : 3;
  // Tells whether an owned pet is still below the cap. If none is, the cap is left out of the
  // filter below, so the server's answer decides and a refused pet ends up in the memo.
  bool level_test = false;
  for (const auto& [type, h] : pets.habitats)
    for (const gs::Pet& p : h.pets)
      if (p.level != 0 && p.level < cap) level_test = true;
  if (!level_test)
    kLog.debug(
        "Pets: every pet reads as capped at level {}: ignoring the cap and                  letting the server decide",
        cap);

  std::vector<FeedCandidate> candidates;
  std::size_t index = 0;
  for (const auto& [type, h] : pets.habitats) {
    // The index moves on before a habitat can be skipped, so it stays the habitat's position. It
    // serves as the row in the class table and as the fruit type to send.
    const std::size_t habitat = index++;
    if (h.fruits == 0) continue;
    for (std::size_t i = 0; i < h.pets.size(); ++i) {
      const gs::Pet& p = h.pets[i];
      if (p.level == 0 || p.fruits_today >= daily || (level_test && p.level >= cap)) continue;
      if (is_maxed(ctx.character_key, p.id, clock) || class_ignored(s, habitat, i)) continue;
      candidates.push_back({p, h.fruits, habitat, i});
    }
  }
  switch (s.pets_feed_mode) {
    case config::PetsFeedMode::LowestLevel:
      sort_feed_by_level_asc(candidates);
      break;
    case config::PetsFeedMode::HighestLevel:
      sort_feed_by_level_desc(candidates);
      break;
    case config::PetsFeedMode::HighestIndex:
      sort_feed_by_id_desc(candidates);
      break;
    case config::PetsFeedMode::PriorityList:
      if (s.pet_custom_order.empty())
        sort_feed_by_id_desc(candidates);
      else
        sort_feed_by_priority(candidates, s.pet_custom_order);
      break;
    case config::PetsFeedMode::None:
      return false;
  }
  if (candidates.empty()) return false;
  // Only the front candidate is tried in a call; if it is refused, the memo keeps it out of the
  // next run's list.
  const FeedCandidate c = candidates.front();
  const gs::HabitatType type = *gs::from_position<gs::HabitatType>(c.habitat);
  kLog.info("Pets: feeding pet {} (habitat {}, lvl {}) with fruit type {} (fruits available: {}, keep: {})",
            c.pet.id, habitat_name(type), c.pet.level, c.habitat, c.fruits, 0);
  auto sent = core::session::send_command(
      session, cmd::PetFeed{.pet_id = c.pet.id, .fruit_idx = static_cast<std::uint32_t>(c.habitat)});
  if (!sent) {
    // The text is lowered first, so "MAXED OUT" matches as well. This refusal gives false instead
    // of an error, and the run continues.
    if (core::unicode::lower_unicode(sent.error().whole_text()).find("maxed out") != std::string::npos) {
      mark_maxed(ctx.character_key, c.pet.id, clock);
      kLog.debug("Pets: pet {} is maxed out: skipping it from now on", c.pet.id);
      return false;
    }
    return core::fail(sent.error());
  }
  (void)core::session::send_command(session, cmd::Update{});
  // The state is fetched again after the update, since the pets argument is a copy from before the
  // feeding.
  const gs::GameState* after = session.gamestate.get();
  if (after == nullptr || !after->pets) return false;
  const gs::Habitat& h = after->pets->habitats.at(type);
  const std::uint16_t fed_now = h.pets[c.position].fruits_today;
  // Both numbers must stand still for the feeding to count as without effect. Fruits going from 12
  // to 11 are enough to count as fed, even if the pet's own count did not move.
  if (fed_now == c.pet.fruits_today && h.fruits == c.fruits) {
    mark_maxed(ctx.character_key, c.pet.id, clock);
    kLog.debug(
        "Pets: feeding pet {} was accepted but changed nothing (fruits still {}, fed-today still {}): skipping this pet for the rest of the session",
        c.pet.id, h.fruits, fed_now);
    return false;
  }
  return true;
}

// Gives whether juice was brewed.
core::Result<bool> brew(core::Session& session, const module::ModuleContext& ctx, const gs::Pets& pets) {
  const auto& s = ctx.settings;
  // The order must match the habitats' order, because the loop below pairs the two by index.
  const std::array<std::uint32_t, 5> minimum = {s.juice_min_shadow, s.juice_min_light, s.juice_min_earth,
                                                s.juice_min_fire, s.juice_min_water};
  std::size_t index = 0;
  for (const auto& [type, h] : pets.habitats) {
    const std::uint32_t setting = minimum[index++];
    if (setting == 0) continue;
    // A setting of 5 still waits for 10 fruits, while 20 waits for 20. The zero check stands
    // before this line, as the minimum would otherwise turn a switched-off habitat on.
    const std::uint32_t threshold = std::max<std::uint32_t>(setting, 10);
    if (h.fruits < threshold) continue;
    kLog.info("Pets: brewing juice from {} ({} fruits, threshold {})", habitat_name(type), h.fruits,
              threshold);
    if (auto sent = core::session::send_command(session, cmd::BrewPotion{.fruit_type = type}); !sent)
      return core::fail(sent.error());
    // One brew ends the call, so the first habitat in order that has enough fruits wins, not the
    // fullest one.
    return true;
  }
  return false;
}

}  // namespace

// Habitats that have already fought or hold no pets are listed too, the latter with 0; duel()
// sorts them out.
std::vector<HabitatTotal> pvp_habitat_totals(const gs::Pets& pets) {
  std::vector<HabitatTotal> out;
  for (const auto& [type, h] : pets.habitats) {
    std::uint32_t total = 0;
    for (const gs::Pet& p : h.pets)
      total += p.level;
    out.push_back({type, total});
  }
  return out;
}

core::Result<void> run(const module::ModuleContext& ctx) {
  const auto& s = ctx.settings;
  if (!s.auto_pets) return {};
  // Held until the run returns, across the sends as well, so the helpers use the session without
  // locking it themselves.
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  // No state at all is an error, but a state without pets is a normal account with nothing to do.
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  if (!session.gamestate->pets) return {};

  if (s.auto_pets_dungeons) {
    auto done = explore(session, ctx);
    if (!done) return core::fail(done.error());
    if (*done == Outcome::Done) return {};
  }
  if (s.auto_pets_arena) {
    auto done = duel(session, ctx);
    if (!done) return core::fail(done.error());
    if (*done == Outcome::Done) return {};
  }

  const bool juice_first = s.pet_juice_priority == config::PetJuicePriority::JuiceFirst;
  for (int phase = 0; phase < 2; ++phase) {
    // With JuiceFirst, phase 0 brews and phase 1 feeds; otherwise phase 0 gives false == false
    // only in phase 1, so feeding comes first.
    const bool juice = (phase == 0) == juice_first;
    // Read anew in each phase, since the first phase's commands can change the state. After a
    // feeding that took Fire from 12 fruits to 11, the brew sees 11.
    const gs::GameState* state = session.gamestate.get();
    if (state == nullptr || !state->pets) return {};
    const gs::Pets pets = *state->pets;
    const bool assembly = state->specials.events.contains(gs::Event::AssemblyOfAwesomeAnimals);
    if (juice && s.juice_enable) {
      auto brewed = brew(session, ctx, pets);
      if (!brewed) return core::fail(brewed.error());
      if (*brewed) kLog.debug("Pets: {} this cycle", "brewed juice");
    } else if (!juice && s.auto_pets_feed && s.pets_feed_mode != config::PetsFeedMode::None) {
      auto fed = feed(session, ctx, pets, assembly);
      if (!fed) return core::fail(fed.error());
      if (*fed) kLog.debug("Pets: {} this cycle", "fed a pet");
    }
  }
  return {};
}

}  // namespace korva_sf_lib::bot::pets
