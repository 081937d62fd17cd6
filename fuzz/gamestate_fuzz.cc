// Any answer text applied to a game state, fresh and after a login: it must never crash, and nothing a
// server sends may make the state grow beyond what the text itself holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/log.h"
#include "core/base/response.h"
#include "core/gamestate/game_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = [] {
    korva_sf_core::log::set_filter("off");
    return true;
  }();
  (void)once;
  using korva_sf_core::Response;
  using korva_sf_core::gamestate::GameState;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto login = Response::parse(text, {});
  if (!login) return 0;
  auto created = GameState::create(std::move(*login));
  if (!created) (void)created.error().to_string();

  GameState state;
  auto again = Response::parse(text, {});
  auto r = state.update(*again);
  if (!r) (void)r.error().to_string();
  if (state.last_fight && state.last_fight->fights.size() > 100) __builtin_trap();
  if (state.character.inventory.size() > size / 19 + 1) __builtin_trap();
  return 0;
}
