// The Rewards module (module 3): lets the coupon crawl work for the character, then does at most one of
// three things: unlock one pending game feature, claim one reward mail item, or try one coupon code from
// a mail subject. A feature unlock that cost mushrooms switches unlocking off for the character until the
// process ends; a claim that failed waits an hour; a mail code is tried once per character.
#pragma once

#include "core/base/error.h"

namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::rewards {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

}  // namespace korva_sf_lib::bot::rewards
