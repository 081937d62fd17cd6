/*
 * Checks the JSON of a list of rewards in both targets, the dump and the view, with one list that
 * mixes kinds with and without data.
 */
#include "core/gamestate_json/reward.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/gamestate/rewards.h"
#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace gamestate;
using korva_testing::FakeClock;
using testing::both;

TEST(GamestateJsonReward, KindsAndAmounts) {
  FakeClock clock;
  // The amounts include zero and 18446744073709551615, the largest unsigned 64-bit value, which
  // would lose digits if it passed through a double.
  std::vector<Reward> rewards{
      {RewardType::of(RewardType::Kind::Fruit, HabitatType::Fire), 3},
      {RewardType::of(RewardType::Kind::Silver), 18446744073709551615u},
      {RewardType::of(RewardType::Kind::Mount, Mount::Horse), 0},
      {RewardType::of(RewardType::Kind::Unknown), 1},
  };
  auto b = both(clock, rewards);
  EXPECT_EQ(b.dump, R"([{"typ":{"Fruit":"Fire"},"amount":3},{"typ":"Silver","amount":18446744073709551615},)"
                    R"({"typ":{"Mount":"Horse"},"amount":0},{"typ":"Unknown","amount":1}])");
  // The view sorts its keys, so amount comes before typ here.
  EXPECT_EQ(b.view, R"([{"amount":3,"typ":{"Fruit":"Fire"}},{"amount":18446744073709551615,"typ":"Silver"},)"
                    R"({"amount":0,"typ":{"Mount":"Horse"}},{"amount":1,"typ":"Unknown"}])");
  EXPECT_EQ(both(clock, std::vector<Reward>{}).dump, "[]");
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
