/*
 * Judges from an error text, a server URL, a game state and a clock what the bot may do now. The
 * tavern check works in stages: the URL gives the server's rules, the rules and the mirror bits
 * decide whether an action can block at all, and only then do the action's kind and end time
 * count. The refusal and arena checks stand alone.
 */
#include "app/bot/services/refusals.h"

#include <algorithm>
#include <array>

#include "core/base/unicode.h"
#include "core/gamestate/game_state.h"
#include "core/protocol/flavour.h"
#include "core/protocol/url.h"

namespace korva_sf_lib::bot {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace protocol = korva_sf_core::protocol;

// Phrases must be lower case, because they are searched for in a lowered copy of the text.
constexpr std::array<std::string_view, 7> kSoftRefusals = {
    "cannot do this right now",
    "need a free slot",
    "once per day",
    "already",
    "not enough",
    "too low",
    "is wrong",
};

constexpr std::uint16_t kFullMirror = 0x1FFF;

// Bits above the low 13 are masked off, so 0xFFFF is complete while 0x0FFF, lacking bit 12, is
// not.
bool mirror_complete(std::uint16_t mirror) {
  return (mirror & kFullMirror) == kFullMirror;
}

}  // namespace

bool is_soft_refusal(std::string_view error_text) {
  const std::string lower = korva_sf_core::unicode::lower_unicode(error_text);
  return std::any_of(kSoftRefusals.begin(), kSoftRefusals.end(),
                     [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

protocol::ServerRules server_rules_for(std::string_view server_url) {
  auto url = protocol::Url::parse(server_url);
  if (!url) return protocol::ServerRules::all_off();
  return protocol::server_flavour(*url).rules();
}

bool one_thing_at_a_time_applies(std::string_view server_url, std::uint16_t mirror) {
  return server_rules_for(server_url).one_thing_at_a_time && !mirror_complete(mirror);
}

std::optional<std::string> blocking_tavern_action(std::string_view server_url, const gs::GameState& state,
                                                  const korva_sf_core::clock::Clock& clock) {
  if (!one_thing_at_a_time_applies(server_url, state.character.mirror)) return std::nullopt;
  const auto now = clock.local();
  const gs::CurrentAction& action = state.tavern.current_action;
  // An action that ends exactly now, or has no end time, is not busy.
  const bool busy = action.busy_until && *action.busy_until > now;
  switch (action.kind) {
    case gs::CurrentAction::Kind::CityGuard:
      if (busy) return "city guard";
      return std::nullopt;
    case gs::CurrentAction::Kind::Quest:
      if (busy) return "quest";
      return std::nullopt;
    case gs::CurrentAction::Kind::Expedition:
      // An expedition blocks whatever its end time says, even one in the past.
      return "expedition";
    default:
      return std::nullopt;
  }
}

bool arena_fight_free(const gs::GameState& state, const korva_sf_core::clock::Clock& clock) {
  if (state.arena.fights_for_xp > 9) return false;
  return !state.arena.next_free_fight || clock.local() >= *state.arena.next_free_fight;
}

}  // namespace korva_sf_lib::bot
