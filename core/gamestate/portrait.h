// A character's portrait: the one record of the game state's characters, of a battle record's enemy and
// of the account overview card. Kept apart from the character sections so that the node's records can
// carry it without them.
#pragma once

#include <cstdint>

namespace korva_sf_core::gamestate {

enum class Gender : std::int32_t;  // core/gamestate/enums.h

struct Portrait {
  Gender gender{};  // Female
  std::uint8_t hair_color = 0;
  std::uint8_t hair = 0;
  std::uint8_t mouth = 0;
  std::uint8_t brows = 0;
  std::uint8_t eyes = 0;
  std::uint8_t beards = 0;
  std::uint8_t nose = 0;
  std::uint8_t ears = 0;
  std::uint8_t extra = 0;
  std::uint8_t horns = 0;
  std::int64_t special_portrait = 0;
  friend bool operator==(const Portrait&, const Portrait&) = default;
};

}  // namespace korva_sf_core::gamestate
