// JSON form of a reward: its kind (tagged; Fruit and Mount name what they carry) and amount.
#pragma once

#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate {
struct Reward;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

// {"typ", "amount"}; a list of rewards is `write` of a vector.
void write(Out& out, const gamestate::Reward& reward);

}  // namespace korva_sf_core::gamestate_json
