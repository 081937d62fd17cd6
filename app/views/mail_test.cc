/*
 * Checks mail_view and the JSON made from it, using hand-built game states and a test clock. The
 * first tests look at the row limit, the counters and the full flag in the view itself; the others
 * go on to the written text, for an empty mail part, for broken UTF-8 and for a filled one. The
 * exact-text tests fix member names, member order and time format, so a change to any of these
 * must be made there too.
 */
#include "app/views/mail.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/views/test_util.h"
#include "core/gamestate/game_state.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace korva_sf_lib::views {
namespace {

using namespace std::chrono_literals;
namespace gs = korva_sf_core::gamestate;
using test::local;

// Sender, title, id and date all derive from i, so a row in the result can be traced to its
// message. A higher i is also a later date, one minute per step from 08:00.
gs::InboxEntry message(int i, bool read = true) {
  gs::InboxEntry e;
  e.from = "from" + std::to_string(i);
  e.title = "title" + std::to_string(i);
  e.msg_id = i;
  e.date = local(2025, 2, 1, 8) + std::chrono::minutes(i);
  e.read = read;
  return e;
}

TEST(MailView, TheLast25MessagesLastFirst) {
  gs::GameState s;
  // Every third message is unread: 0, 3, 6 up to 27, which gives the 10 expected below even though
  // some of them fall outside the listed rows.
  for (int i = 0; i < 30; ++i)
    s.mail.inbox.push_back(message(i, i % 3 != 0));
  auto clock = test::clock_at(korva_testing::utc_date(2025, 2, 1));
  const MailView v = mail_view(s, *clock);
  EXPECT_EQ(v.inbox_count, 30u);
  EXPECT_EQ(v.unread_count, 10u);
  ASSERT_EQ(v.inbox.size(), 25u);
  EXPECT_EQ(v.inbox.front().from, "from29");
  // 25 rows starting at message 29 end at 29 - 24 = 5; messages 0 to 4 are left out.
  EXPECT_EQ(v.inbox.back().from, "from5");

  // Keeps messages 0 to 2, so the list is now shorter than the limit and the loop must end at the
  // start of the inbox.
  s.mail.inbox.resize(3);
  const MailView few = mail_view(s, *clock);
  ASSERT_EQ(few.inbox.size(), 3u);
  EXPECT_EQ(few.inbox.front().from, "from2");
}

TEST(MailView, InboxFullNeedsACapacity) {
  struct Case {
    std::size_t messages;
    std::uint16_t capacity;
    // Covers both sides of the limit (49, 50 and 51 of 50) and a capacity of 0, which must not
    // read as full with 100 messages or with none.
    bool full;
  } cases[] = {{100, 0, false}, {50, 50, true}, {49, 50, false}, {51, 50, true}, {0, 0, false}};
  auto clock = test::clock_at(korva_testing::utc_date(2025, 2, 1));
  for (const Case& c : cases) {
    gs::GameState s;
    s.mail.inbox.assign(c.messages, message(1));
    s.mail.inbox_capacity = c.capacity;
    EXPECT_EQ(mail_view(s, *clock).inbox_full, c.full) << c.messages << " of " << c.capacity;
  }
}

TEST(MailView, EmptyMailGivesZeroesAndEmptyLists) {
  gs::GameState s;
  auto clock = test::clock_at(korva_testing::utc_date(2025, 2, 1));
  EXPECT_EQ(
      korva_sf_core::json::to_text(MailView::serialize_to_value(mail_view(s, *clock))),
      R"({"claimable_count":0,"claimables":[],"combat_log_count":0,"inbox":[],"inbox_capacity":0,"inbox_count":0,)"
      R"("inbox_full":false,"news_count":0,"unread_count":0})");
}

// A stray byte in a server's text must not make the answer unreadable.
TEST(MailView, ServerTextsBecomeValidUtf8) {
  gs::GameState s;
  gs::InboxEntry e = message(1);
  // 0xED opens a multi-byte sequence that never continues, and 0xFF can't occur in UTF-8 at all.
  // Each is expected to become one U+FFFD, written as the bytes EF BF BD, with the text around it
  // kept.
  e.from = "Ann\xED";
  e.title = "Hi \xFF there";
  s.mail.inbox = {e};
  s.mail.claimables.push_back(
      {1, gs::ClaimableType::Coupon, gs::ClaimableStatus::Read, "\xC3", std::nullopt, std::nullopt});
  auto clock = test::clock_at(korva_testing::utc_date(2025, 2, 1));
  const MailView v = mail_view(s, *clock);
  EXPECT_EQ(v.inbox[0].from, "Ann\xEF\xBF\xBD");
  EXPECT_EQ(v.inbox[0].title, "Hi \xEF\xBF\xBD there");
  EXPECT_EQ(v.claimables[0].name, "\xEF\xBF\xBD");
  // Parsing the written text again shows that the whole answer is readable, not just the single
  // fields.
  EXPECT_TRUE(korva_sf_core::json::parse(korva_sf_core::json::to_text(MailView::serialize_to_value(v))));
}

TEST(MailView, GoldenText) {
  gs::GameState s;
  gs::InboxEntry invite = message(1, false);
  invite.msg_typ = gs::MessageType::GuildInvite;
  // The invite is stored last, so it comes first in the expected text.
  s.mail.inbox = {message(0), invite};
  s.mail.inbox_capacity = 100;
  s.mail.news_inbox.resize(2);
  s.mail.combat_log.resize(3);
  // Has no received time, so it is the one claimable that claimable_count includes; the drop below
  // has one and is merely listed.
  s.mail.claimables.push_back({11, gs::ClaimableType::Coupon, gs::ClaimableStatus::Unread, "Spring coupon",
                               std::nullopt, local(2025, 3, 1, 0, 0)});
  // The extra 1500 microseconds show that fractions are written with six digits, as .001500, while
  // the whole-second times in the same text carry no fraction.
  s.mail.claimables.push_back({12, gs::ClaimableType::TwitchDrop, gs::ClaimableStatus::Claimed, "Drop",
                               local(2025, 1, 30, 9, 15, 30) + 1500us, std::nullopt});
  auto clock = test::clock_at(korva_testing::utc_date(2025, 2, 1));
  EXPECT_EQ(
      korva_sf_core::json::to_text(MailView::serialize_to_value(mail_view(s, *clock))),
      R"({"claimable_count":1,"claimables":[)"
      R"({"claimable_until":"2025-03-01T00:00:00+00:00","name":"Spring coupon","received":null,"status":"Unread","typ":"Coupon"},)"
      R"({"claimable_until":null,"name":"Drop","received":"2025-01-30T09:15:30.001500+00:00","status":"Claimed","typ":"TwitchDrop"}],)"
      R"("combat_log_count":3,"inbox":[)"
      R"({"at":"2025-02-01T08:01:00+00:00","from":"from1","read":false,"title":"title1","typ":"GuildInvite"},)"
      R"({"at":"2025-02-01T08:00:00+00:00","from":"from0","read":true,"title":"title0","typ":"Normal"}],)"
      R"("inbox_capacity":100,"inbox_count":2,"inbox_full":false,"news_count":2,"unread_count":1})");
}

}  // namespace
}  // namespace korva_sf_lib::views
