// The Items module (module 4): each run looks after the character's gear with one action, in a fixed
// order: take a gem out of an item before it goes, equip the character, equip a companion, sell, buy for
// a companion, buy for the character or the album, socket gems (up to 32 in a run), swap or re-rune the
// mannequin, buy collectibles, use special bag items, feed the witch and, when nothing else applied,
// restock a shop for a mushroom. A failed extraction, a refused sale and a failed socketing are logged
// and the run goes on; any other action ends the run with its answer.
#pragma once

#include "core/base/error.h"

namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::item {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

}  // namespace korva_sf_lib::bot::item
