/*
 * Sends at most one potion command per run, trying three stages in order: selling a potion of
 * another class, drinking from the bag, and buying from the magic shop. The first two stages
 * return an empty optional when they sent nothing, which lets run() go on; a filled one, success
 * or failure, ends the run. All stages work on the game state of a session that run() keeps locked
 * throughout. What must last between runs, namely refused drinks and lines already logged, lives
 * in the character's PotionMemory.
 */
#include "app/bot/upkeep/potion.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>

#include "app/bot/module/context.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/silver.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/item/locks.h"
#include "app/bot/upkeep/item/score.h"
#include "app/bot/upkeep/item/sell.h"
#include "app/bot/upkeep/potion_memory.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::potion {

namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
namespace clk = korva_sf_core::clock;
using gs::PotionSize;
using gs::PotionType;

constexpr core::log::Target kLog("korva_sf_lib::bot::potion");
// Counted from the refusal; at exactly 3600 seconds the drink may be asked for again.
constexpr auto kDowngradeHold = std::chrono::seconds(3600);

// Used only to compare sizes, so what matters is that a larger bottle gives a larger number. Equal
// results mean equal sizes.
double effect(PotionSize size) {
  switch (size) {
    case PotionSize::Small:
      return 0.10;
    case PotionSize::Medium:
      return 0.15;
    case PotionSize::Large:
      return 0.25;
  }
  return 0;
}

// The attribute potion this class drinks and buys. The other two attribute potions are what
// sell_foreign() may sell.
PotionType main_potion(gs::Class c) {
  switch (item::main_attribute(item::class_index(c))) {
    case gs::AttributeType::Strength:
      return PotionType::Strength;
    case gs::AttributeType::Intelligence:
      return PotionType::Intelligence;
    default:
      return PotionType::Dexterity;
  }
}

// EternalLife 0, the class's own attribute 1, Constitution 2, Luck 3; other classes' attributes none.
std::optional<int> rank(PotionType t, PotionType main) {
  if (t == PotionType::EternalLife) return 0;
  if (t == main) return 1;
  if (t == PotionType::Constitution) return 2;
  if (t == PotionType::Luck) return 3;
  return std::nullopt;
}

// Null for an empty slot and for an item that is not a potion. The pointer leads into the item
// passed in, so it must not be kept beyond that item.
const gs::Potion* potion_of(const std::optional<gs::Item>& it) {
  return it && it->typ.kind == gs::ItemType::Kind::Potion ? &it->typ.potion : nullptr;
}

// Null when no potion of this type is active. Size plays no part here; callers compare it
// themselves.
const gs::Potion* active_of(const gs::Character& c, PotionType t) {
  for (const auto& p : c.active_potions)
    if (p && p->typ == t) return &*p;
  return nullptr;
}

std::string_view name(PotionType t) {
  return gs::variant_name(t);
}
std::string_view name(PotionSize s) {
  return gs::variant_name(s);
}

// The clock test is written in two parts so that a moment earlier than the stored one counts as
// held, and the subtraction is only made when it cannot go negative.
bool held(PotionMemory& memory, const std::string& drink, clk::Instant now) {
  return memory.downgrade_holds.read([&](const auto& holds) {
    auto at = holds.find(drink);
    return at != holds.end() && (now < at->second || now - at->second < kDowngradeHold);
  });
}

// A repeated refusal overwrites the old moment, so the hour starts again.
void hold(PotionMemory& memory, const std::string& drink, clk::Instant now) {
  memory.downgrade_holds.access([&](auto& holds) { holds.insert_or_assign(drink, now); });
}

// The working set of a single run. It holds only references, so the context and the session must
// outlive it, and run() has to check that a game state exists before any stage calls state().
struct Run {
  core::Session& session;
  const config::BotConfig& s;
  const std::string& key;
  const clk::Clock& clock;
  PotionMemory& memory;

  const gs::GameState& state() const { return *session.gamestate; }

  // Stage 1: a potion only another class can use; none when there is nothing to sell.
  std::optional<core::Result<void>> sell_foreign() {
    // The bag is searched in slot order and the first potion that may be sold ends the stage.
    // Constitution, Luck and EternalLife serve every class and are never sold here.
    const gs::Character& c = state().character;
    const PotionType main = main_potion(c.class_);
    for (std::size_t i = 0; i < c.inventory.size(); ++i) {
      const gs::Potion* p = potion_of(c.inventory[i]);
      if (!p || p->typ == main) continue;
      if (p->typ != PotionType::Strength && p->typ != PotionType::Dexterity &&
          p->typ != PotionType::Intelligence)
        continue;
      // The sale is the Items module's to allow: a lock, "ignore bottles", a refusal within the hour.
      if (item::sell_keep_reason(*c.inventory[i], s, state(), key, clock) != item::SellKeepReason::None)
        continue;
      const command::ItemCommandIdent ident = c.inventory[i]->command_ident();
      // Returned even when the sale fails, so a refused sale ends the run with its error and
      // neither drinking nor buying follows.
      return result(core::session::send_command(
          session, command::SellShop{.item_pos = bag_position(i), .item_ident = ident}));
    }
    return std::nullopt;
  }

  // Stage 2: none when nothing was sent.
  std::optional<core::Result<void>> drink() {
    const gs::Character& c = state().character;
    const PotionType main = main_potion(c.class_);
    // Says yes only to the four types that rank() knows for this class, so another class's
    // attribute potion never becomes a candidate.
    const auto wanted = [&](PotionType t) {
      if (t == PotionType::EternalLife) return s.auto_use_life_potions;
      if (t == main) return s.auto_use_main_potions;
      if (t == PotionType::Constitution) return s.auto_use_const_potions;
      if (t == PotionType::Luck) return s.auto_use_luck_potions;
      return false;
    };
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < c.inventory.size(); ++i)
      if (const gs::Potion* p = potion_of(c.inventory[i]); p && wanted(p->typ)) candidates.push_back(i);
    const auto potion_at = [&](std::size_t i) { return *potion_of(c.inventory[i]); };
    // Rank decides first and size second, the larger bottle in front. The sort is stable, so equal
    // bottles keep their bag order. Both ranks can be dereferenced because wanted() lets through
    // ranked types only.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
      const gs::Potion pa = potion_at(a), pb = potion_at(b);
      const int ra = *rank(pa.typ, main), rb = *rank(pb.typ, main);
      if (ra != rb) return ra < rb;
      return effect(pa.size) > effect(pb.size);
    });
    const bool slots_full = std::all_of(c.active_potions.begin(), c.active_potions.end(),
                                        [](const auto& p) { return p.has_value(); });
    // Takes the first bottle the game should accept. If its type is active, it must be at least as
    // large: a Medium (0.15) refreshes a Medium but does not replace a Large (0.25). A type that
    // is not active needs a free potion slot.
    const auto chosen = std::find_if(candidates.begin(), candidates.end(), [&](std::size_t i) {
      const gs::Potion p = potion_at(i);
      if (const gs::Potion* active = active_of(c, p.typ)) return effect(p.size) >= effect(active->size);
      return !slots_full;
    });
    if (chosen == candidates.end()) return std::nullopt;
    const core::Command drink = command::UsePotion{.from = bag_potion_position(*chosen),
                                                   .item_ident = c.inventory[*chosen]->command_ident()};
    // The command's text is the key of the hold. It covers the bag position as well as the bottle,
    // so the same bottle in another slot is a new request.
    const std::string drink_text = drink.diagnostic_text();
    // Only the chosen bottle is checked against the holds. While it is held, the stage reports
    // that nothing was sent and the run moves on to buying.
    if (held(memory, drink_text, clock.monotonic())) return std::nullopt;
    auto sent = core::session::send_command(session, drink);
    if (sent) return core::Result<void>();
    // Compared in lower case, so the refusal is recognised however the game capitalises it. Any
    // other error is passed on and ends the run.
    if (core::unicode::lower_unicode(sent.error().whole_text()).find("no potion downgrade") ==
        std::string::npos)
      return core::Result<void>(core::fail(sent.error()));
    hold(memory, drink_text, clock.monotonic());
    kLog.info(
        "Potion: the game says this bottle would be a downgrade; leaving it for                      an hour rather than asking again every minute");
    // A downgrade refusal counts as a successful run, but a command was sent, so the filled result
    // keeps buying out of this run. The next run finds the hold and can buy.
    return core::Result<void>();
  }

  // Stage 3.
  core::Result<void> buy() {
    if (!s.auto_buy_bottles) {
      const bool any = s.buy_bottles_small || s.buy_bottles_medium || s.buy_bottles_xxl ||
                       s.buy_main_potions || s.buy_const_potions || s.buy_luck_potions;
      // exchange() returns the former value, so the note is written once per character until the
      // memory is forgotten. The note is skipped when no buying switch is on, as nothing is then
      // being held back.
      if (any && !memory.master_switch_noted.exchange(true))
        kLog.info(
            "Potion: potions are switched on for buying, but the master switch \"Buy          Potions\" is off, so nothing is bought. It sits at the top of \"Potions -          Buying\" in the settings.");
      return {};
    }
    const gs::Character& c = state().character;
    const PotionType main = main_potion(c.class_);
    // The order here is the order of purchase: the first type with an acceptable offer uses up the
    // run's only command.
    std::vector<PotionType> wanted;
    // EternalLife follows the switch for drinking life potions; the other types each have a buying
    // switch of their own.
    if (s.auto_use_life_potions) wanted.push_back(PotionType::EternalLife);
    if (s.buy_main_potions) wanted.push_back(main);
    if (s.buy_const_potions) wanted.push_back(PotionType::Constitution);
    if (s.buy_luck_potions) wanted.push_back(PotionType::Luck);
    std::vector<std::string> reasons;
    if (wanted.empty()) {
      reasons.emplace_back("no potion type is switched on for buying (main, constitution, luck)");
      return nothing_bought(reasons);
    }
    // With all three size switches off there is no size filter, and every size passes.
    const bool size_filter = s.buy_bottles_small || s.buy_bottles_medium || s.buy_bottles_xxl;
    const auto size_on = [&](PotionSize z) {
      switch (z) {
        case PotionSize::Small:
          return s.buy_bottles_small;
        case PotionSize::Medium:
          return s.buy_bottles_medium;
        case PotionSize::Large:
          return s.buy_bottles_xxl;
      }
      return false;
    };
    auto shop = state().shops.find(gs::ShopType::Magic);
    const std::uint64_t spendable = spendable_silver(c.silver, s);

    for (PotionType t : wanted) {
      // Shop positions of this type's offers that pass size and price. Each refused offer leaves a
      // reason, and reasons gather across types so that a run without a purchase can explain
      // itself.
      std::vector<std::size_t> offers;
      if (shop != state().shops.end()) {
        for (std::size_t pos = 0; pos < shop->second.items.size(); ++pos) {
          const gs::Item& offer = shop->second.items[pos];
          if (offer.typ.kind != gs::ItemType::Kind::Potion || offer.typ.potion.typ != t) continue;
          const PotionSize z = offer.typ.potion.size;
          const std::string head = fmt::format("{} {}", name(z), name(t));
          if (size_filter && !size_on(z)) {
            reasons.push_back(fmt::format("{}: this bottle size is switched off", head));
            continue;
          }
          if (const std::uint32_t price = offer.mushroom_price; price != 0) {
            if (!s.buy_life_potions_with_mush) {
              reasons.push_back(fmt::format("{}: it costs mushrooms and buying with mushrooms is off", head));
              continue;
            }
            // Mushrooms in hand must cover the price, whatever the reserve.
            const std::uint32_t left = c.mushrooms > price ? c.mushrooms - price : 0;
            // left stops at 0 when the price is higher than the balance, so the first test is
            // needed as well: with 3 mushrooms, a price of 4 and a reserve of 0, the reserve test
            // alone would let the offer through.
            if (c.mushrooms < price || left < s.min_mushrooms) {
              reasons.push_back(fmt::format("{}: {} mushrooms would leave less than the reserve of {}", head,
                                            price, s.min_mushrooms));
              continue;
            }
            if (!mushroom_budget::within_budget(state(), key, price, s, clock)) {
              reasons.push_back(
                  fmt::format("{}: {} mushrooms would go past the spending limit", head, price));
              continue;
            }
          } else if (spendable < offer.price) {
            kLog.debug("Potion: {} costs {} but only {} is spendable (silver {}, reserve on: {})", name(t),
                       offer.price, spendable, c.silver, s.save_money);
            reasons.push_back(
                fmt::format("{}: it costs {} and only {} gold is spendable (of {}, reserve on: {})", head,
                            offer.price, spendable, c.silver, s.save_money));
            continue;
          }
          offers.push_back(pos);
        }
      }
      if (offers.empty()) {
        kLog.debug(
            "Potion: the magic shop has nothing for {} that passes the                  size, price and mushroom filters",
            name(t));
        continue;
      }
      const auto offer_at = [&](std::size_t pos) -> const gs::Item& { return shop->second.items[pos]; };
      // Largest bottle first; offers of equal size stay in shop order.
      std::stable_sort(offers.begin(), offers.end(), [&](std::size_t a, std::size_t b) {
        return effect(offer_at(a).typ.potion.size) > effect(offer_at(b).typ.potion.size);
      });
      const gs::Potion* active = active_of(c, t);
      // The first potion of this type in the bag stands for the type in the comparisons below.
      const gs::Potion* in_bag = nullptr;
      for (const auto& it : c.inventory)
        if (const gs::Potion* p = potion_of(it); p && p->typ == t) {
          in_bag = p;
          break;
        }
      for (std::size_t pos : offers) {
        const gs::Item& offer = offer_at(pos);
        const PotionSize z = offer.typ.potion.size;
        const std::string head = fmt::format("{} {}", name(z), name(t));
        // An offer of the same size as the active potion is allowed, since it can refresh that
        // potion later. In the bag, by contrast, an equal size is refused, so a second identical
        // bottle is not stocked.
        if (active && effect(z) < effect(active->size)) {
          reasons.push_back(
              fmt::format("{}: the one already active is bigger ({})", head, name(active->size)));
          continue;
        }
        if (in_bag) {
          if (effect(z) < effect(in_bag->size)) {
            reasons.push_back(
                fmt::format("{}: a bigger one is already in the bag ({})", head, name(in_bag->size)));
            continue;
          }
          if (effect(z) == effect(in_bag->size)) {
            reasons.push_back(fmt::format("{}: the same one is already in the bag", head));
            continue;
          }
        }
        // Bought only into a free bag slot: the game refuses a purchase into an occupied one.
        const auto free = std::find_if(c.inventory.begin(), c.inventory.end(),
                                       [](const auto& it) { return !it.has_value(); });
        // No other offer could be placed either, so the search stops here. An inventory without
        // any slots ends the same way.
        if (free == c.inventory.end()) return nothing_bought(reasons);
        kLog.debug("Potions: Buying {} {} potion from shop", name(z), name(t));
        // A mushroom price passed the reserve and the limit above: the purchase is a granted spend.
        return result(mushroom_budget::send_granted(
            session,
            command::BuyShop{.shop_pos = {gs::ShopType::Magic, pos},
                             .new_pos = bag_position(static_cast<std::size_t>(free - c.inventory.begin())),
                             .item_ident = offer.command_ident()},
            key, offer.mushroom_price, s, clock));
      }
    }
    return nothing_bought(reasons);
  }

  core::Result<void> nothing_bought(const std::vector<std::string>& reasons) {
    // A run without reasons leaves the last logged text in place, so the same reasons coming back
    // afterwards are not logged again.
    if (!reasons.empty()) log_nothing_bought(memory, reasons);
    return {};
  }

  static core::Result<void> result(core::Result<gs::GameState*> sent) {
    if (!sent) return core::fail(sent.error());
    return {};
  }
};

}  // namespace

// The joined text is stored and compared in one exchange. Nothing is stored at first, so the first
// text is logged; after that any change in wording, price or balance makes a new line.
void log_nothing_bought(PotionMemory& memory, const std::vector<std::string>& reasons) {
  std::string joined;
  for (const std::string& r : reasons)
    joined += (joined.empty() ? "" : "; ") + r;
  const bool fresh = memory.nothing_bought.exchange(joined) != joined;
  if (fresh) kLog.info("Potion: nothing bought from the magic shop. {}", joined);
}

core::Result<void> run(const module::ModuleContext& ctx) {
  const config::BotConfig& s = ctx.settings;
  // Taken before the game state is looked at and held to the end, so the references the stages
  // keep into that state stay usable while they choose.
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  Run run{session, s, ctx.character_key, *ctx.env.clock, ctx.memory.of<PotionMemory>()};
  if (s.auto_sell_items)
    if (auto sold = run.sell_foreign()) return *sold;
  // buy() is reached when either switch is on. With drinking on and buying off, it only gives the
  // note about the master switch.
  if (!s.use_bottles && !s.auto_buy_bottles) return {};
  if (s.use_bottles)
    if (auto drunk = run.drink()) return *drunk;
  return run.buy();
}

}  // namespace korva_sf_lib::bot::potion
