// Any keys inside a login answer: a fixed character (so the login always makes a game state) followed by
// the input's keys, then the same keys again as a later answer, and the controller's view of the result.
// It must never crash, whatever number a key holds.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/base/log.h"
#include "core/base/response.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate_json/view.h"

namespace {

constexpr std::string_view kCharacter =
    "ownplayersavecharacter:0/99/0/10/0/0/0/0/0/0/0/0/0/0/0/0/0/0/1/0/1/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0&ownplayername:Hero&resources:0/30/5000/1/2/0/0/0/0/7/8&timestamp:1700000060&";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = [] {
    korva_sf_core::log::set_filter("off");
    return true;
  }();
  (void)once;
  using korva_sf_core::Response;
  using korva_sf_core::gamestate::GameState;
  using korva_sf_core::gamestate_json::GameStateView;
  const std::string_view keys(reinterpret_cast<const char*>(data), size);
  auto login = Response::parse(std::string(kCharacter) + std::string(keys), {});
  if (!login) return 0;
  auto state = GameState::create(std::move(*login));
  if (!state) {
    (void)state.error().to_string();
    return 0;
  }
  if (auto later = Response::parse(std::string(keys), {})) {
    if (auto r = state->update(*later); !r) (void)r.error().to_string();
  }
  (void)GameStateView::from_game_state(*state, true).serialize_to_value();
  return 0;
}
