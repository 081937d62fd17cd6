#include "app/bot/services/refusal_holds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

#include "app/bot/engine/test_fixture.h"
#include "core/base/text.h"
#include "core/command/command_variants.h"

namespace korva_sf_lib::bot {
namespace {

namespace core = korva_sf_core;
using std::chrono::seconds;

// A refusal whose words run to 200 KiB, with the session id and the words that ask for a
// five-minute back-off past the part a log line shows: the hold keeps a short masked excerpt for the
// process, and still waits out the back-off its whole words ask for.
TEST(RefusalHolds, AHoldKeepsAShortMaskedExcerptAndTheBackOffOfTheWholeWords) {
  engine::testing::BotFixture f;
  auto session = f.make_session();
  std::unique_lock lock(session->lock);
  ASSERT_TRUE(core::session::send_command(session->session, core::command::Update{}));
  const core::log::SecretScope hide = core::session::secret_scope(session->session);
  const std::string session_id = "abcdefabcdefabcdefabcdefabcdef12";
  {
    std::lock_guard script(f.mu);
    f.refusal = "busy " + session_id + std::string(200 * 1024, '.') + " need more silver";
  }
  const core::command::Command look = core::command::UpdateDungeons{};
  const std::size_t sent_before = f.sent().size();

  auto first = send_unless_refused(session->session, look, f.key(), *f.clock);
  ASSERT_FALSE(first);
  EXPECT_GT(first.error().text().size(), std::size_t{200 * 1024});
  const auto kept = refusal_held(module::memory_of(f.key()), refused_request(look), *f.clock);
  ASSERT_TRUE(kept);
  EXPECT_LE(kept->size(), core::misc::kEchoedBytes + 3);
  EXPECT_TRUE(kept->starts_with("busy <redacted>")) << *kept;
  EXPECT_EQ(kept->find(session_id), std::string::npos) << *kept;

  // Held past the minute a refusal without those words would be held, and given back as it was kept.
  f.clock->advance(seconds(299));
  auto held = send_unless_refused(session->session, look, f.key(), *f.clock);
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().is(core::CoreError::Kind::ServerError));
  EXPECT_EQ(held.error().text(), *kept);
  EXPECT_EQ(f.sent().size(), sent_before + 1);
  f.clock->advance(seconds(2));
  EXPECT_FALSE(send_unless_refused(session->session, look, f.key(), *f.clock));
  EXPECT_EQ(f.sent().size(), sent_before + 2);
}

}  // namespace
}  // namespace korva_sf_lib::bot
