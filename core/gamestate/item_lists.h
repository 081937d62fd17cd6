// The item lists of an answer read into the lists the state keeps, item by item in place, instead of a new
// list built and moved over the old one. Each reader fails and logs as its by-value counterpart in
// core/gamestate/items.h does (Equipment::parse, Shop::parse, Inventory::parse_backpack) and leaves `out`
// unchanged when it fails.
#pragma once

#include "core/base/answer_values.h"
#include "core/base/error.h"
#include "core/gamestate/items.h"

namespace korva_sf_core::gamestate {

Result<void> read_equipment(misc::Numbers numbers, Equipment& out);
Result<void> read_shop(misc::Numbers numbers, ShopType typ, Shop& out);
Result<void> read_backpack(misc::Numbers numbers, Backpack& out);

}  // namespace korva_sf_core::gamestate
