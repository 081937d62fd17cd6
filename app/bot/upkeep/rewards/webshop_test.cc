// The two registry rows that do no game work: Webshop says so while its setting is on, Class World is
// silent. Both run from the engine's own table.
#include "app/bot/upkeep/rewards/webshop.h"

#include <gtest/gtest.h>

#include "app/bot/engine/modules.h"
#include "app/bot/engine/test_fixture.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::webshop {
namespace {

using korva_sf_core::log::Level;
using Lines = std::vector<std::string>;

TEST(WebshopAndClassWorld, OnlyTheWebshopSpeaksAndOnlyWhileAsked) {
  engine::testing::BotFixture f;
  korva_testing::LogCapture logs;
  auto session = f.make_session();
  const auto& table = *engine::default_module_table();

  f.settings.collect_free_mushroom = false;
  ASSERT_TRUE(f.run_module(table[1], session));
  EXPECT_TRUE(logs.messages("korva_sf_lib::bot::webshop").empty());

  f.settings.collect_free_mushroom = true;
  ASSERT_TRUE(f.run_module(table[1], session));
  ASSERT_TRUE(f.run_module(table[1], session));
  EXPECT_EQ(
      logs.messages("korva_sf_lib::bot::webshop", Level::Debug),
      Lines(2, "WebShop: free mushroom collection is configured but requires HTTP client implementation"));

  logs.clear();
  ASSERT_TRUE(f.run_module(table[25], session));
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_TRUE(f.sent().empty());
  EXPECT_EQ(engine::display_name(1), "Webshop");
  EXPECT_EQ(engine::display_name(25), "Class World");
}

}  // namespace
}  // namespace korva_sf_lib::bot::webshop
