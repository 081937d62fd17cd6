#include "app/bot/upkeep/item/gem_tests.h"

#include <fmt/format.h>

#include <chrono>

#include "app/bot/services/gates.h"
#include "app/bot/upkeep/gem_ratio.h"
#include "app/bot/upkeep/item/item_memory.h"
#include "app/bot/upkeep/item/locks.h"
#include "app/bot/upkeep/item/score.h"
#include "app/config/bot_config.h"

namespace korva_sf_lib::bot::item {

namespace gs = korva_sf_core::gamestate;
using gs::AttributeType;
using gs::GemType;
using namespace std::chrono_literals;

namespace {

constexpr double kMainGemWeight = 3.0;
constexpr double kOtherGemWeight = 0.5;
constexpr double kConstitutionGemWeight = 2.5;
constexpr double kLuckGemWeight = 2.0;
constexpr double kAllRoundGemWeight = 8.5;  // the five together
constexpr double kAutomaticReplaceFactor = 1.25;

constexpr auto kStuckAfter = std::chrono::seconds(1800);
constexpr std::uint32_t kStuckAttempts = 3;
constexpr auto kAttemptsKept = std::chrono::seconds(86'399);

// Whether a bag gem would go into one of the wearer's sockets: an empty one, or over a weaker gem.
bool improves(const gs::Equipment& worn, std::uint32_t value, GemType type, AttributeType main,
              const config::BotConfig& s) {
  for (const auto& item : worn.slots) {
    if (!item || !item->gem_slot) continue;
    const auto& old = item->gem_slot->filled;
    if (!old) return true;
    if (gem_replace_worth(old->value, old->typ, value, type, main, s)) return true;
  }
  return false;
}

}  // namespace

double gem_weight(GemType type, AttributeType main) {
  switch (type) {
    case GemType::All:
    case GemType::Legendary:
      return kAllRoundGemWeight;
    case GemType::Constitution:
      return kConstitutionGemWeight;
    case GemType::Luck:
      return kLuckGemWeight;
    case GemType::Strength:
      return main == AttributeType::Strength ? kMainGemWeight : kOtherGemWeight;
    case GemType::Dexterity:
      return main == AttributeType::Dexterity ? kMainGemWeight : kOtherGemWeight;
    case GemType::Intelligence:
      return main == AttributeType::Intelligence ? kMainGemWeight : kOtherGemWeight;
  }
  return kConstitutionGemWeight;
}

double weighted_gem_value(GemType type, std::uint32_t value, AttributeType main) {
  return gem_weight(type, main) * static_cast<double>(value);
}

AttributeType companion_main_attribute(gs::CompanionClass c) {
  switch (c) {
    case gs::CompanionClass::Warrior:
      return AttributeType::Strength;
    case gs::CompanionClass::Mage:
      return AttributeType::Intelligence;
    case gs::CompanionClass::Scout:
      return AttributeType::Dexterity;
  }
  return AttributeType::Strength;
}

const gs::Companion* present_companion(const gs::GameState& state, gs::CompanionClass c) {
  const auto& companions = state.dungeons.companions;
  if (!companions) return nullptr;
  auto it = companions->find(c);
  if (it == companions->end() || it->second.level <= 0) return nullptr;
  return &it->second;
}

bool gem_replace_worth(std::uint32_t old_value, GemType old_type, std::uint32_t new_value, GemType new_type,
                       AttributeType main, const config::BotConfig& s) {
  if (!s.equip_gems_replace) return false;
  const double old_worth = weighted_gem_value(old_type, old_value, main);
  const double new_worth = weighted_gem_value(new_type, new_value, main);
  switch (s.gem_value_mode) {
    case config::GemValueMode::Automatic:
      return new_worth - old_worth >= s.equip_gems_replace_min_diff &&
             new_worth >= kAutomaticReplaceFactor * old_worth;
    case config::GemValueMode::Manual:
      return new_worth > old_worth && new_value >= s.better_item_gem_value;
    case config::GemValueMode::Disabled:
      return false;
  }
  return false;
}

bool gem_still_useful(const gs::GameState& state, std::uint32_t value, GemType type,
                      const config::BotConfig& s) {
  const ClassIndex cls = class_index(state.character.class_);
  if (!gem_ratio::gem_type_wanted(type, s, cls) || !s.auto_equip_gems) return false;
  if (improves(state.character.equipment, value, type, main_attribute(cls), s)) return true;
  for (const auto& v : gs::variants_of<gs::CompanionClass>()) {
    const auto c = static_cast<gs::CompanionClass>(v.number);
    if (const gs::Companion* comp = present_companion(state, c))
      if (improves(comp->equipment, value, type, companion_main_attribute(c), s)) return true;
  }
  return false;
}

bool gem_cannot_be_extracted(const gs::GameState& state, std::string_view character_key,
                             const korva_sf_core::command::ItemCommandIdent& ident,
                             const korva_sf_core::clock::Clock& clock) {
  if (level_gate::still_below(module::memory_of(character_key), level_gate::kGemExtract,
                              state.character.level))
    return true;
  if (!state.blacksmith) return true;
  // A spent daily allowance comes back tomorrow.
  if (state.blacksmith->dismantle_left == 0) return false;
  const auto attempts = extraction_attempts(character_key, fmt_item_key(ident));
  return attempts && attempts->count >= kStuckAttempts && clock.monotonic() - attempts->first >= kStuckAfter;
}

std::optional<ExtractionAttempts> extraction_attempts(std::string_view character_key,
                                                      std::string_view item_key) {
  return item_memory(character_key)
      .extraction_attempts.read([&](const auto& attempts) -> std::optional<ExtractionAttempts> {
        const auto it = attempts.find(item_key);
        if (it == attempts.end()) return std::nullopt;
        return it->second;
      });
}

void record_extraction_attempt(std::string_view character_key, std::string_view item_key,
                               const korva_sf_core::clock::Clock& clock) {
  const auto now = clock.monotonic();
  item_memory(character_key).extraction_attempts.access([&](auto& entries) {
    std::erase_if(entries, [&](const auto& e) { return now - e.second.last > kAttemptsKept; });
    auto [it, fresh] = entries.try_emplace(std::string(item_key), ExtractionAttempts{now, now, 1});
    if (!fresh) {
      ++it->second.count;
      it->second.last = now;
    }
  });
}

}  // namespace korva_sf_lib::bot::item
