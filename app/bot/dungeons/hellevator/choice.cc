/*
 * Both pickers walk the caller's list once, holding the best entry so far and replacing it when a
 * later one ranks higher. For treats, `eligible` filters first and `compare_per_card` ranks what
 * is left; raid floors are compared field by field. Nothing is kept between calls. A returned
 * TreatPick points into the caller's span, so that storage must outlive it.
 */
#include "app/bot/dungeons/hellevator/choice.h"

#include "core/gamestate/unlockables.h"

namespace korva_sf_lib::bot::hellevator {
namespace {

using korva_sf_core::gamestate::HellevatorTreat;

// A price of 0 has to be dropped here: in the cross-multiplied comparison it would zero the other
// side's product and beat every priced offer.
bool eligible(const HellevatorTreat& t, std::uint32_t key_cards) {
  return t.price != 0 && t.price <= key_cards && t.effect_strength != 0 && t.duration != 0;
}

// Value per key card, compared by cross-multiplying. The value alone can fill 64 bits, so the products
// are taken in 128 bits rather than wrapping.
int compare_per_card(const HellevatorTreat& a, const HellevatorTreat& b) {
  using Wide = unsigned __int128;
  Wide value_a = Wide{a.duration} * a.effect_strength;
  Wide value_b = Wide{b.duration} * b.effect_strength;
  // Each value is multiplied by the other offer's price: 2 x 5 for 10 cards against 5 x 5 for 20
  // gives 200 < 250, so the second wins.
  Wide lhs = value_a * b.price;
  Wide rhs = value_b * a.price;
  return lhs < rhs ? -1 : lhs > rhs ? 1 : 0;
}

char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<TreatPick> pick_treat(std::span<const HellevatorTreat> offers, std::uint32_t key_cards) {
  std::optional<TreatPick> best;
  for (std::size_t i = 0; i < offers.size(); ++i) {
    const HellevatorTreat& t = offers[i];
    if (!eligible(t, key_cards)) continue;
    bool better = !best;
    if (best) {
      const HellevatorTreat& b = *best->offer;
      int per_card = compare_per_card(t, b);
      // The `<=` on price lets a later identical offer replace the earlier one.
      better =
          per_card > 0 ||
          (per_card == 0 && (t.duration > b.duration || (t.duration == b.duration && t.price <= b.price)));
    }
    if (better) best = TreatPick{i, &t};
  }
  return best;
}

std::optional<std::size_t> pick_raid_floor(bool signup_allowed, std::span<const RaidFloorEntry> floors) {
  if (!signup_allowed || floors.empty()) return std::nullopt;
  for (const RaidFloorEntry& f : floors)
    if (f.includes_me) return std::nullopt;
  std::size_t best = 0;
  // Only strict improvements move `best`, so a full tie keeps the lower index.
  for (std::size_t i = 1; i < floors.size(); ++i) {
    const RaidFloorEntry& f = floors[i];
    const RaidFloorEntry& b = floors[best];
    if (f.assigned != b.assigned) {
      if (f.assigned < b.assigned) best = i;
    } else if (f.point_reward != b.point_reward) {
      if (f.point_reward > b.point_reward) best = i;
    } else if (f.silver_reward > b.silver_reward) {
      best = i;
    }
  }
  return best;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace korva_sf_lib::bot::hellevator
