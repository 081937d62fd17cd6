/*
 * Spins the wheel once and compares the result held before the send with the one after it, so that
 * the user hears only of a changed reward. A held payment ends the call before anything is sent.
 * Otherwise the send goes through the mushroom budget, and a failure is first noted as a hold,
 * then checked for wording that ends the free turns for the day, then returned. The hold check and
 * the hold itself build the same command, which is what ties one to the other.
 */
#include "app/bot/upkeep/rewards/wheel.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/refusal_holds.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot {
namespace {

namespace gs = korva_sf_core::gamestate;
using Kind = gs::WheelRewardType::Kind;

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::bot");

// The plain and XL kinds share a word, so going from Silver 500 to SilverXL 500 does not count as
// a new result.
constexpr std::array<std::pair<Kind, std::string_view>, 13> kRewardWords = {{
    {Kind::Mushrooms, "Mushrooms"},
    {Kind::Stone, "Stone"},
    {Kind::StoneXL, "Stone"},
    {Kind::Wood, "Wood"},
    {Kind::WoodXL, "Wood"},
    {Kind::Experience, "XP"},
    {Kind::ExperienceXL, "XP"},
    {Kind::Silver, "Silver"},
    {Kind::SilverXL, "Silver"},
    {Kind::Arcane, "Arcane Splinters"},
    {Kind::Souls, "Souls"},
    {Kind::Item, "an Item"},
    {Kind::PetItem, "a Pet Item"},
}};

// What tells two results apart for the user: the reward word, the amount and, for pet items, which one.
struct Seen {
  // Empty for a kind that kRewardWords does not list; such a result is still compared but gives no
  // notice.
  std::optional<std::string_view> word;
  std::int64_t amount = 0;
  std::optional<gs::PetItemType> pet_item;
  bool operator==(const Seen&) const = default;
};

// None without a state or a wheel result. The first result after that differs from none and is
// therefore announced.
std::optional<Seen> seen(const gs::GameState* state) {
  if (state == nullptr || !state->specials.wheel.result) return std::nullopt;
  const gs::WheelReward& r = *state->specials.wheel.result;
  Seen s{wheel_reward_word(r.typ), r.amount, std::nullopt};
  if (r.typ.kind == Kind::PetItem) s.pet_item = r.typ.pet_item;
  return s;
}

// The text is lowered first because the phrases are in lower case: "No MORE free spins" matches
// through "no more".
bool says_no_free_turn(const korva_sf_core::CoreError& error) {
  const std::string text = korva_sf_core::unicode::lower_unicode(error.whole_text());
  for (std::string_view phrase : {"free turn", "no more", "no free"})
    if (text.find(phrase) != std::string::npos) return true;
  return false;
}

}  // namespace

std::optional<std::string_view> wheel_reward_word(const gs::WheelRewardType& type) {
  for (const auto& [kind, word] : kRewardWords)
    if (kind == type.kind) return word;
  return std::nullopt;
}

bool wheel_spin_held(std::string_view character_key, gs::FortunePayment payment,
                     const korva_sf_core::clock::Clock& clock) {
  const korva_sf_core::command::Command spin = korva_sf_core::command::SpinWheelOfFortune{.payment = payment};
  return refusal_held(module::memory_of(character_key), refused_request(spin), clock).has_value();
}

void note_wheel_refusal(const korva_sf_core::Session& session, std::string_view character_key,
                        gs::FortunePayment payment, const korva_sf_core::CoreError& error,
                        const korva_sf_core::clock::Clock& clock) {
  // Must be the same command that wheel_spin_held builds, or the hold would be filed under a
  // request that nobody looks up.
  const korva_sf_core::command::Command spin = korva_sf_core::command::SpinWheelOfFortune{.payment = payment};
  hold_after_refusal(session, character_key, refused_request(spin), error, clock);
}

korva_sf_core::Result<void> spin_wheel_of_fortune(korva_sf_core::Session& session,
                                                  const std::string& character_key,
                                                  const config::BotConfig& settings,
                                                  gs::FortunePayment payment,
                                                  const korva_sf_core::clock::Clock& clock) {
  const gs::GameState* before_state = session.gamestate.get();
  const std::string display_key = session.server_url.text() + "|" +
                                  (before_state != nullptr ? before_state->character.name : std::string());
  // Taken before the send, since the comparison below needs the old result by value.
  const std::optional<Seen> before = seen(before_state);

  // A held spin returns success, so the caller cannot tell it from a spin that went out.
  if (wheel_spin_held(character_key, payment, clock)) {
    kLog.debug("{}: the game refused this spin lately; not asking again yet", display_key);
    return {};
  }
  // A free turn goes through the same budget call with a cost of 0.
  const std::uint32_t mushrooms = payment == gs::FortunePayment::Mushrooms ? 1 : 0;
  auto sent =
      mushroom_budget::send_granted(session, korva_sf_core::command::SpinWheelOfFortune{.payment = payment},
                                    character_key, mushrooms, settings, clock);
  if (!sent) {
    note_wheel_refusal(session, character_key, payment, sent.error(), clock);
    if (says_no_free_turn(sent.error())) {
      kLog.info("{}: no free wheel turns left today. Not asking again until the reset", display_key);
      note_no_free_turns_today(character_key, clock);
    }
    // The error is moved out last, after the hold and the phrase check have read it.
    return korva_sf_core::fail(std::move(sent).error());
  }
  // A spin that gives the same word and amount as the last one, say Silver 500 twice, passes
  // without a notice.
  const std::optional<Seen> after = seen(*sent);
  // A kind the wheel is not known to give has no word to tell the user by.
  if (after && after->word && after != before) {
    record_notice(character_key, "Spun the Wheel of Fortune: +{amount} {reward}", "success",
                  {{"amount", std::to_string(after->amount)}, {"reward", std::string(*after->word)}}, clock);
  }
  return {};
}

}  // namespace korva_sf_lib::bot
