/*
 * Turns game values into the text and JSON that answers carry. Times are stored as local readings,
 * and both the text and the comparison with now use the zone's offset at the reading itself, not
 * at the present moment. Text repair is done here, one UTF-8 sequence at a time.
 */
#include "app/views/common.h"

#include <unicode/utf8.h>

#include <climits>
#include <nlohmann/json.hpp>

#include "app/bot/dungeons/hellevator/choice.h"
#include "core/gamestate/social.h"
#include "core/gamestate_json/mail.h"

namespace korva_sf_lib::views {

namespace gsj = korva_sf_core::gamestate_json;

std::string time_text(LocalTime t, const Clock& clock) {
  return gsj::time_stamp_text(t, gsj::local_offset(clock, t), /*zero_as_z=*/false);
}

std::optional<std::string> time_text(const std::optional<LocalTime>& t, const Clock& clock) {
  if (!t) return std::nullopt;
  return time_text(*t, clock);
}

bool reached(LocalTime t, const Clock& clock) {
  // With an offset of two hours, 14:00 local becomes 12:00 UTC.
  const korva_sf_core::clock::UtcTime at(t.time_since_epoch() - gsj::local_offset(clock, t));
  return clock.utc() >= at;
}

bool same_name(std::string_view a, std::string_view b) {
  return bot::hellevator::same_name(a, b);
}

std::string enum_name(korva_sf_core::gamestate::MessageType t) {
  gsj::ValueOut out;
  gsj::write(out, t);
  const nlohmann::json v = out.take();
  // A value the writer does not give as a string becomes an empty name.
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string answer_text(std::string_view text) {
  // U8_NEXT indexes with signed 32-bit integers, so a longer text cannot be walked and yields an
  // empty string.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string();
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c = 0;
    // Moves at past one character or one ill-formed sequence and leaves c negative for the latter,
    // so each pass makes progress.
    U8_NEXT(bytes, at, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
  }
  return out;
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

}  // namespace korva_sf_lib::views
