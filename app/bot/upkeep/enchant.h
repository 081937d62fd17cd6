// The Enchant module (module 14): buys the witch's enchantments for items that have none, the character's
// own equipment first, then the companions', one enchantment per run. When the witch asks more than may be
// spent it sets the savings goal so other activities leave the silver alone, and clears it once there is
// nothing left to save for. Enchantments the witch refused for one of the character's own items are
// remembered per item (by a fingerprint of the whole item) for the process's life.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/error.h"

namespace korva_sf_core::gamestate {
struct Item;
}
namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::enchant {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

// SipHash-1-3 with zero keys over a text of every field of the item and one 0xFF byte.
std::uint64_t item_fingerprint(const korva_sf_core::gamestate::Item& item);

}  // namespace korva_sf_lib::bot::enchant
