/*
 * Checks the JSON of big numbers and of a whole idle game. The helper both writes a value and
 * hands back the text as dump, a second text as view and a JSON value for lookups by key. Key
 * order is checked on dump, because a default nlohmann object sorts its keys and would hide a
 * change of order.
 */
#include "core/gamestate_json/idle_game.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

namespace gs = gamestate;
using korva_testing::FakeClock;
using korva_testing::utc_date;
using testing::both;
using testing::keys_in_order;

// The cases sit around the digit boundary: 4294967295 still fits one digit, while 4294967296 needs
// a second. 1000000000000 is 232 * 2^32 + 3567587328, so the low digit 3567587328 comes first.
TEST(IdleGameJson, BigNumbers) {
  FakeClock clock;
  const struct {
    const char* number;
    const char* json;
  } cases[] = {
      {"0", "[0,[]]"},
      {"5", "[1,[5]]"},
      {"-7", "[-1,[7]]"},
      {"4294967295", "[1,[4294967295]]"},
      {"4294967296", "[1,[0,1]]"},
      {"1000000000000", "[1,[3567587328,232]]"},
      {"18446744073709551616", "[1,[0,0,1]]"},
      {"-18446744073709551617", "[-1,[1,0,1]]"},
      {"340282366920938463463374607431768211455", "[1,[4294967295,4294967295,4294967295,4294967295]]"},
  };
  for (const auto& c : cases) {
    auto b = both(clock, mpz_class(c.number));
    EXPECT_EQ(b.dump, c.json) << c.number;
    // A big number is made of arrays only, so there are no keys to sort and both texts must agree.
    EXPECT_EQ(b.view, c.json) << c.number;
  }
}

TEST(IdleGameJson, MerchantPlacesAndTenBuildings) {
  FakeClock clock;
  gs::IdleGame g;
  g.current_money = mpz_class("1000000000000");
  g.merchant_new_goods = clock::LocalTime(utc_date(2025, 3, 7, 13, 5, 9).time_since_epoch());
  // Only the middle of the three places is filled, so null must remain on each side of it. The -2
  // shows that the item is written with its sign.
  g.merchant[1] = gs::IdleMerchantOffer{-2, 300};
  g.buildings.erase(gs::IdleBuildingType::Toilet);  // still written, as a zero building
  g.buildings[gs::IdleBuildingType::Seat].golden = true;
  auto b = both(clock, g);

  // Searching backwards from position 0 can match only at the very start, so this compares the
  // leading text and leaves the buildings to the checks below.
  EXPECT_EQ(
      b.dump.rfind(R"({"current_money":[1,[3567587328,232]],"current_runes":[0,[]],"resets":0,)"
                   R"("sacrifice_runes":[0,[]],"merchant_new_goods":"2025-03-07T13:05:09Z",)"
                   R"("merchant_offer_valid_until":null,"merchant":[null,{"item":-2,"price":300},null],)"
                   R"("total_gained":[0,[]],"gained_this_session":[0,[]],"buildings":{"Seat":)",
                   0),
      0u);
  const std::vector<std::string> order = keys_in_order(b.dump, "buildings");
  // Toilet was erased above, yet its key must still appear, in last place.
  EXPECT_EQ(order,
            (std::vector<std::string>{"Seat", "PopcornStand", "ParkingLot", "Trap", "Drinks", "DeadlyTrap",
                                      "VIPSeat", "Snacks", "StrayingMonsters", "Toilet"}));
  EXPECT_EQ(b.value["buildings"]["Toilet"],
            nlohmann::json::parse(R"({"level":0,"earning":[0,[]],"cycle_start":null,"cycle_end":null,)"
                                  R"("golden":false,"upgrade_cost":[0,[]],"upgrade_cost_10x":[0,[]],)"
                                  R"("upgrade_cost_25x":[0,[]],"upgrade_cost_100x":[0,[]]})"));
  EXPECT_EQ(b.value["buildings"]["Seat"]["golden"], true);
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
