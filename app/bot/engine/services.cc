/*
 * Defines four functions with empty bodies: calling one changes no state, and the arguments it is
 * given are ignored.
 */
#include "app/bot/engine/services.h"

namespace korva_sf_lib::bot::engine {

void refresh_models_when_due() {}
void record_habit(std::string_view, std::string_view, std::string_view, std::uint64_t) {}
void after_update(const korva_sf_core::gamestate::GameState&, std::string_view) {}
void advertisement_watch(const korva_sf_core::gamestate::GameState&, std::string_view) {}

}  // namespace korva_sf_lib::bot::engine
