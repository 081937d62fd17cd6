// The engine builds bots and runs modules with the module contract's types; this gives them their short
// names inside the engine.
#pragma once

#include "app/bot/module/context.h"
#include "app/bot/module/waiter.h"

namespace korva_sf_lib::bot::engine {

using module::BotContext;
using module::BotEnv;
using module::Guarded;
using module::kModuleCount;
using module::kNoModule;
using module::ModuleContext;
using module::ModuleRun;
using module::ModuleTable;
using module::system_waiter;
using module::Timings;
using module::Waiter;

}  // namespace korva_sf_lib::bot::engine
