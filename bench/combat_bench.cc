// The target choice with 8 close candidates (three arena offers and five album players of the pool, every
// one already in the lookup, so no command is sent), against the 8 bare 200-battle simulations of the
// same fighters that the close look runs. What the choice adds around the simulations should stay small.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/bot/arena/scrapbook/choose.h"
#include "app/bot/arena/scrapbook_cache.h"
#include "app/config/bot_config.h"
#include "bench/ratio.h"
#include "core/base/clock.h"
#include "core/gamestate/game_state.h"
#include "core/protocol/url.h"
#include "core/session/http_client.h"
#include "core/session/session.h"
#include "core/simulate/battle.h"
#include "core/simulate/fighter.h"
#include "core/simulate/squad.h"

namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace sb = korva_sf_lib::bot::scrapbook;
namespace sc = korva_sf_lib::bot::scrapbook_cache;

// The cache rows are filed under this key and the request carries it too; if the two differed, the
// choice would not find the five album players.
constexpr std::string_view kKey = "http://127.0.0.1:1/|Hero";

gs::EquipmentIdent ident(std::uint16_t model) {
  gs::EquipmentIdent id;
  id.typ = gs::EquipmentSlot::Ring;
  id.model_id = model;
  return id;
}

// One number fills all five attributes, so a rival's strength is set by a single argument. Ranks
// run from 401 to 408 for ids 1 to 8, ahead of the character's 500.
gs::OtherPlayer opponent(std::uint32_t id, std::uint32_t attribute) {
  gs::OtherPlayer p;
  p.player_id = id;
  p.name = "Rival" + std::to_string(id);
  p.level = 100;
  p.rank = 400 + id;
  p.class_ = static_cast<gs::Class>(id % 3);
  p.attribute_basis.values = {attribute, attribute, attribute, attribute, attribute};
  p.armor = 2000;
  p.min_damage = 300;
  p.max_damage = 600;
  return p;
}

// Builds the state once for both benchmarks. The config directory is redirected before the cache
// is touched, and the game state is filled before the fighters are made from it.
struct Setup {
  Setup() {
    const auto home = std::filesystem::temp_directory_path() / ("combat-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    session = std::make_unique<core::Session>(*core::protocol::Url::parse(std::string("http://127.0.0.1:1/")),
                                              core::RegularCredentials{"hero", std::string(40, 'a')},
                                              core::ConnectionOptions{}, core::http_client::build({}));
    session->gamestate = std::make_unique<gs::GameState>();
    gs::GameState& st = *session->gamestate;
    st.character.name = "Hero";
    st.character.level = 100;
    st.character.rank = 500;
    st.character.attribute_basis.values = {1000, 1000, 1000, 1000, 1000};
    st.character.scrapbook = gs::ScrapBook{};
    st.character.scrapbook->items = {ident(1)};
    // Attributes run from 920 for id 1 to 1060 for id 8 around the character's 1000, so the fights
    // are close on both sides; id 5 is an exact match. Ids 1 to 3 become the arena offers.
    for (std::uint32_t id = 1; id <= 8; ++id) {
      st.lookup.insert_player(opponent(id, 900 + 20 * id));
      if (id <= 3) st.arena.enemy_ids[id - 1] = id;
    }
    const std::int64_t now = std::chrono::floor<std::chrono::seconds>(clock.utc().time_since_epoch()).count();
    sc::access(
        kKey,
        [&](sc::ScrapbookCache& c) {
          // Row names must equal those given by opponent(), as they link a row to its lookup
          // entry. Items get models 5 to 9, none of which is the owned model 1, so each row offers
          // something new to the album.
          for (std::uint32_t id = 4; id <= 8; ++id) {
            auto& row = c.rows["Rival" + std::to_string(id)];
            row.level = 100;
            row.idents = {ident(static_cast<std::uint16_t>(id + 1))};
            row.player_id = id;
            row.seen_at = now;
          }
        },
        clock);
    settings.arena_mode = korva_sf_lib::config::ArenaMode::Suggestions;
    settings.arena_counterattack = false;
    settings.scrapbook_hof_rankup = false;
    settings.scrapbook_search_band_enabled = false;
    // Three offers and five album players make 8, so none is cut before the close look.
    settings.arena_compare_targets = 8;
    request.character_key = std::string(kKey);
    request.weights = {100, 60, 25};
    // Points into this same object, so a Setup must not be copied or moved once built; the static
    // in setup() keeps it in place.
    request.settings = &settings;
    request.owned = {ident(1)};
    request.album_known = true;
    request.rank = 500;
    // Five attributes of 1000 each, in step with the character above.
    request.attribute_total = 5000;
    request.level = 100;
    request.album_active = true;
    request.auto_arena = true;
    request.xp_fights_remain = true;

    ours = {core::simulate::Fighter::from_squad_member(core::simulate::squad_from_game_state(st).character)};
    // Fighters come from the lookup entries inserted above, so both benchmarks fight the same
    // players.
    for (std::uint32_t id = 1; id <= 8; ++id)
      theirs.push_back({core::simulate::Fighter::from_other_player(
          *st.lookup.player_by_name("Rival" + std::to_string(id)))});
  }

  // Default member initializers run before the constructor body, which already uses the clock and
  // the settings.
  const core::clock::Clock& clock = core::clock::system_clock();
  korva_sf_lib::config::BotConfig settings = korva_sf_lib::config::BotConfig::defaults();
  std::unique_ptr<core::Session> session;
  sb::ChoiceRequest request;
  std::array<core::simulate::Fighter, 1> ours;
  std::vector<std::array<core::simulate::Fighter, 1>> theirs;
};

// Built on the first call. The benchmarks call it ahead of their timed loops, so its cost stays
// out of the figures.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_ChooseTarget(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto choice = sb::choose_target(*s.session, s.request, s.clock);
    // With fewer than 8 candidates the ratio would compare unequal work, so the run is reported as
    // an error.
    if (!choice || choice->candidates.size() != 8) state.SkipWithError("the choice did not look at 8");
    benchmark::DoNotOptimize(choice);
  }
}
BENCHMARK(BM_ChooseTarget);

// The baseline is 8 fights of 200 battles, 1600 per iteration, with the fighters already built.
void BM_BareSimulations(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    for (const auto& t : s.theirs) {
      auto r = core::simulate::simulate_battles(s.ours, t, 200, false);
      benchmark::DoNotOptimize(r);
    }
  }
}
BENCHMARK(BM_BareSimulations);

}  // namespace

int main(int argc, char** argv) {
  // These strings have to match the registered function names, so a renamed benchmark needs its
  // string changed too.
  return korva_bench::run_with_ratios(argc, argv, {{"BM_ChooseTarget", "BM_BareSimulations"}});
}
