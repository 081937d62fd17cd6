// The small pieces every view of the controller's queries shares: the answer's date-time text, "now has
// reached a stored time", the game's A-Z name equality for names typed into the settings, and the
// names of the game's and the settings' enumerations, all taken from the tables that already hold them.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/enums.h"
#include "core/base/clock.h"
#include "core/gamestate/enums.h"
#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate {
enum class MessageType : std::uint8_t;
}

namespace korva_sf_lib::views {

using korva_sf_core::clock::Clock;
using korva_sf_core::clock::LocalTime;

// A stored local reading as an answer writes it: RFC 3339 with the zone's offset at that reading as
// +hh:mm or -hh:mm (never "Z"), seconds always, a fraction of 3, 6 or 9 digits only when not zero.
std::string time_text(LocalTime t, const Clock& clock);
std::optional<std::string> time_text(const std::optional<LocalTime>& t, const Clock& clock);

// Now is at or after the stored local reading, both taken as instants (so a reading on the far side
// of a zone change compares by the offset it was taken under).
bool reached(LocalTime t, const Clock& clock);

// Names typed into the settings against the game's names: the letters A to Z match without regard to
// case, every other byte exactly; nothing is trimmed or normalised.
bool same_name(std::string_view a, std::string_view b);

// A game enumeration's variant name ("GoldPit"), from the core's one name table.
template <korva_sf_core::gamestate::GameEnum E>
std::string enum_name(E e) {
  return std::string(korva_sf_core::gamestate_json::key_name(e));
}
// "Normal", "GuildInvite", "GuildKicked", as the game-state writer names them.
std::string enum_name(korva_sf_core::gamestate::MessageType t);

// A settings enumeration's variant name ("Custom", "Xp").
template <class E>
std::string settings_name(E e) {
  const auto names = config::variant_names<E>();
  const std::size_t at = config::variant_position(e);
  return at < names.size() ? std::string(names[at]) : std::string();
}

// A text the game server sent, made fit for an answer: every byte sequence that is no valid UTF-8 becomes
// U+FFFD, so a stray byte in a name never makes the answer line unreadable.
std::string answer_text(std::string_view text);

// The optional text as a JSON value: the string, or null.
nlohmann::json text_or_null(const std::optional<std::string>& text);

}  // namespace korva_sf_lib::views
