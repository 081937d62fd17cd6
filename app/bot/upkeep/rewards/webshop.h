// The Webshop module (module 1): keeps its place in the module order and its display name. Collecting
// the webshop's free mushroom needs a web client this build does not have, so a run only says so while
// the setting asks for it; it takes no lock and sends nothing.
#pragma once

#include "core/base/error.h"

namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::webshop {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

}  // namespace korva_sf_lib::bot::webshop
