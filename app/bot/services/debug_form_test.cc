// The shared debug forms: options, quoted texts with escapes, local times with and without a fraction.
#include "app/bot/services/debug_form.h"

#include <gtest/gtest.h>

namespace korva_sf_lib::bot::debug_form {
namespace {

using korva_sf_core::clock::LocalTime;
using namespace std::chrono;

TEST(DebugForm, OptionsTextsAndTimes) {
  EXPECT_EQ(option_text(std::nullopt), "None");
  EXPECT_EQ(option_text(std::string("Hero")), "Some(\"Hero\")");
  EXPECT_EQ(text("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
  // Letters outside ASCII pass through as they are.
  EXPECT_EQ(text("Grüße"), "\"Grüße\"");
  // A whole second, so the additions below alone decide the fraction: 250ms, 7us and 1ns each land
  // in another width.
  const LocalTime t = local_days{2026y / 12 / 15} + 10h + 20min + 5s;
  EXPECT_EQ(time(t), "2026-12-15T10:20:05");
  EXPECT_EQ(time(t + 250ms), "2026-12-15T10:20:05.250");
  EXPECT_EQ(time(t + 7us), "2026-12-15T10:20:05.000007");
  EXPECT_EQ(time(t + 1ns), "2026-12-15T10:20:05.000000001");
  EXPECT_EQ(option_time(t), "Some(2026-12-15T10:20:05)");
  EXPECT_EQ(option_time(std::nullopt), "None");
  // The template wraps whatever the given function returns, so it serves types other than text and
  // time.
  EXPECT_EQ(option(std::optional<int>(3), [](int v) { return std::to_string(v); }), "Some(3)");
}

}  // namespace
}  // namespace korva_sf_lib::bot::debug_form
