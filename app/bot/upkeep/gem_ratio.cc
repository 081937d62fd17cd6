/*
 * Answers two questions about a gem type from the user's settings: may it be socketed at all, and
 * does it still suit the gear now worn. Both use the ratios from effective_ratios once a ratio is
 * in force. gem_fits then counts sockets and gems, has socket_quotas divide the sockets not taken
 * by black or legendary gems, and compares each attribute with its share. With no ratio in force
 * gem_fits agrees to everything, so the manual selection is honoured only by gem_type_wanted.
 * Nothing is stored between calls.
 */
#include "app/bot/upkeep/gem_ratio.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "app/bot/upkeep/item/score.h"
#include "app/config/bot_config.h"

namespace korva_sf_lib::bot::gem_ratio {

namespace gs = korva_sf_core::gamestate;
using gs::GemType;

namespace {

// These index Ratios, so they must keep the order in which the settings are listed in ratio_mode
// and effective_ratios.
constexpr std::size_t kStrength = 0, kDexterity = 1, kConstitution = 2, kIntelligence = 3, kLuck = 4;

// The ratio position of an attribute gem; none for the black and the legendary gem.
std::optional<std::size_t> ratio_position(GemType t) {
  switch (t) {
    case GemType::Strength:
      return kStrength;
    case GemType::Dexterity:
      return kDexterity;
    case GemType::Constitution:
      return kConstitution;
    case GemType::Intelligence:
      return kIntelligence;
    case GemType::Luck:
      return kLuck;
    case GemType::All:
    case GemType::Legendary:
      return std::nullopt;
  }
  // The state holds only the seven types; anything else would count as Constitution.
  return kConstitution;
}

std::size_t main_position(std::uint8_t class_index) {
  switch (item::main_attribute(class_index)) {
    case gs::AttributeType::Strength:
      return kStrength;
    case gs::AttributeType::Intelligence:
      return kIntelligence;
    default:
      return kDexterity;
  }
}

bool any_above_zero(const Ratios& r) {
  return std::any_of(r.begin(), r.end(), [](std::uint32_t v) { return v > 0; });
}

// The switch alone is not enough: some ratio must be above zero, and gem_ratio_main counts only
// with gem_ratio_dynamic. Otherwise the manual selection applies. A black ratio on its own also
// turns the mode on, and then no attribute gem is wanted.
bool ratio_mode(const config::BotConfig& s) {
  if (!s.equip_gems_ratio_enabled) return false;
  const Ratios own = {s.gem_ratio_strength, s.gem_ratio_dexterity, s.gem_ratio_constitution,
                      s.gem_ratio_intelligence, s.gem_ratio_luck};
  return (s.gem_ratio_main > 0 && s.gem_ratio_dynamic) || any_above_zero(own) || s.gem_ratio_black > 0;
}

}  // namespace

Ratios effective_ratios(const config::BotConfig& s, std::uint8_t class_index) {
  Ratios r = {s.gem_ratio_strength, s.gem_ratio_dexterity, s.gem_ratio_constitution, s.gem_ratio_intelligence,
              s.gem_ratio_luck};
  if (s.gem_ratio_dynamic && s.gem_ratio_main > 0) {
    std::uint32_t& main = r[main_position(class_index)];
    // Added in 64 bits so that a large ratio stops at the 32-bit maximum instead of wrapping to a
    // small one.
    const std::uint64_t sum = std::uint64_t{main} + s.gem_ratio_main;
    main =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
  }
  return r;
}

// Ratios 1, 3, 2 over 3 sockets: the total is 6 and the shares 3, 9, 6 give 0, 1, 1 with
// remainders 3, 3, 0. One socket is left, and the tie goes to the ratio 3, so the result is 0, 2,
// 1.
Ratios socket_quotas(const Ratios& ratios, std::uint32_t sockets) {
  Ratios quota{};
  std::uint64_t total = 0;
  for (std::uint32_t r : ratios)
    total += r;
  if (total == 0) return quota;
  std::array<std::uint64_t, 5> remainder{};
  std::uint64_t given = 0;
  for (std::size_t i = 0; i < ratios.size(); ++i) {
    const std::uint64_t share = std::uint64_t{ratios[i]} * sockets;
    const std::uint64_t q = std::min<std::uint64_t>(share / total, std::numeric_limits<std::uint32_t>::max());
    quota[i] = static_cast<std::uint32_t>(q);
    remainder[i] = share - q * total;
    given += q;
  }
  std::vector<std::size_t> order;
  // Zero ratios stay out of the order, so a leftover socket can't reach an attribute the user
  // ruled out.
  for (std::size_t i = 0; i < ratios.size(); ++i)
    if (ratios[i] > 0) order.push_back(i);
  // The stable sort keeps the earlier attribute first when remainder and ratio are both equal.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (remainder[a] != remainder[b]) return remainder[a] > remainder[b];
    return ratios[a] > ratios[b];
  });
  std::uint64_t left = given < sockets ? sockets - given : 0;
  while (left > 0 && !order.empty())
    for (std::size_t i : order) {
      if (left == 0) break;
      ++quota[i];
      --left;
    }
  return quota;
}

bool gem_type_wanted(GemType type, const config::BotConfig& s, std::uint8_t class_index) {
  if (ratio_mode(s)) {
    if (type == GemType::All) return s.equip_gem_black;
    if (type == GemType::Legendary) return s.equip_gem_legendary;
    // The dereference relies on the two returns above: only the black and legendary types have no
    // position.
    return effective_ratios(s, class_index)[*ratio_position(type)] > 0;
  }
  if (!s.equip_gems_manual_selection) return true;
  switch (type) {
    case GemType::Strength:
      return s.equip_gem_strength;
    case GemType::Dexterity:
      return s.equip_gem_dexterity;
    case GemType::Intelligence:
      return s.equip_gem_intelligence;
    case GemType::Constitution:
      return s.equip_gem_constitution;
    case GemType::Luck:
      return s.equip_gem_luck;
    case GemType::All:
      return s.equip_gem_black;
    case GemType::Legendary:
      return s.equip_gem_legendary;
  }
  return s.equip_gem_constitution;
}

bool gem_fits(GemType type, const gs::Equipment& worn, const config::BotConfig& s, std::uint8_t class_index) {
  if (!s.equip_gems_ratio_enabled) return true;
  const Ratios ratios = effective_ratios(s, class_index);
  if (!any_above_zero(ratios) && s.gem_ratio_black == 0) return true;
  if (type == GemType::All) return s.equip_gem_black;
  if (type == GemType::Legendary) return s.equip_gem_legendary;
  const std::size_t own = *ratio_position(type);
  if (ratios[own] == 0) return false;

  std::uint32_t sockets = 0, black = 0;
  Ratios count{};
  for (const auto& item : worn.slots) {
    if (!item || !item->gem_slot) continue;
    ++sockets;
    const auto& gem = item->gem_slot->filled;
    if (!gem) continue;
    // Legendary gems have no position either, so they count as black and their sockets leave the
    // division.
    if (auto pos = ratio_position(gem->typ))
      ++count[*pos];
    else
      ++black;
  }
  // When black and legendary gems fill every socket, or there is none, the quotas are all zero;
  // the checks below then find nobody short and let the gem fit.
  const Ratios quota = black < sockets ? socket_quotas(ratios, sockets - black) : Ratios{};
  if (count[own] < quota[own]) return true;
  // At its quota, an attribute gives way only to another that is still short. Once none is short,
  // it may go beyond its share, so better gems can still replace worn ones.
  for (std::size_t i = 0; i < ratios.size(); ++i)
    if (i != own && ratios[i] > 0 && count[i] < quota[i]) return false;
  return true;
}

}  // namespace korva_sf_lib::bot::gem_ratio
