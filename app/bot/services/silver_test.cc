#include "app/bot/services/silver.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "app/config/bot_config.h"

namespace korva_sf_lib::bot {
namespace {

TEST(SpendableSilver, ReserveIsGoldTimesHundredFlooredAndSaturating) {
  struct Case {
    std::uint64_t silver;
    bool save_money;
    std::uint64_t min_gold;
    std::uint64_t spendable;
  };
  const Case cases[] = {
      {12'345, false, 50, 12'345},                  // reserve off
      {12'345, true, 0, 12'345},                    // nothing kept back
      {12'345, true, 100, 2'345},                   // 100 gold = 10,000 silver
      {9'999, true, 100, 0},                        // reserve above the balance floors at 0
      {10'000, true, 100, 0},                       // exactly the reserve
      {UINT64_MAX, true, UINT64_MAX / 100 + 1, 0},  // reserve does not fit: all kept back
      {UINT64_MAX, true, UINT64_MAX / 100, UINT64_MAX - UINT64_MAX / 100 * 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spendable_silver(c.silver, c.save_money, c.min_gold), c.spendable)
        << c.silver << " " << c.save_money << " " << c.min_gold;
  }
  auto settings = config::BotConfig::defaults();
  settings.save_money = true;
  settings.min_gold = 3;
  EXPECT_EQ(spendable_silver(1'000, settings), 700u);
}

}  // namespace
}  // namespace korva_sf_lib::bot
