// The Wash module (module 6): sends one unwashed bag equipment item a run to the toilet's wash, chosen by
// the item's class and the user's settings. The command set has no command for it, so the raw game action
// goes out through `Custom`. Items the server refused to wash are not offered again while the process runs.
#pragma once

#include "core/base/error.h"

namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::wash {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

}  // namespace korva_sf_lib::bot::wash
