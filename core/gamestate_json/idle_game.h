// The JSON form of the idle game and of its unbounded amounts: a big number is [sign, base-2^32 digits
// least significant first], so 0 is [0,[]] and 2^64 is [1,[0,0,1]].
#pragma once

#include <gmpxx.h>

#include "core/gamestate/unlockables.h"

namespace korva_sf_core::gamestate_json {

class Out;

void write(Out& out, const mpz_class& value);
void write(Out& out, const gamestate::IdleMerchantOffer& value);
void write(Out& out, const gamestate::IdleBuilding& value);
void write(Out& out, const gamestate::IdleGame& value);

}  // namespace korva_sf_core::gamestate_json
