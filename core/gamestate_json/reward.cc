/*
 * Writes a reward as a JSON object with the kind first and the amount second.
 */
#include "core/gamestate_json/reward.h"

#include "core/gamestate/rewards.h"

namespace korva_sf_core::gamestate_json {

void write(Out& out, const gamestate::Reward& reward) {
  out.begin_object();
  field(out, "typ", reward.typ);
  field(out, "amount", reward.amount);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
