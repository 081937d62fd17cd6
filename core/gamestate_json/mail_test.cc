/*
 * Checks the mail's JSON against whole expected texts, once with nothing in it and once with
 * entries of each kind. The lists keep their order, so the full dump can be compared byte for
 * byte. Each entry gets its own hour, which shows a stamp that lands in the wrong record.
 */
#include "core/gamestate_json/mail.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/gamestate/social.h"
#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace gamestate;
using korva_testing::FakeClock;
using testing::at_hour;
using testing::both;

TEST(GamestateJsonMail, EmptyMail) {
  FakeClock clock;
  auto b = both(clock, Mail{});
  EXPECT_EQ(b.dump, R"({"combat_log":[],"inbox_capacity":0,"inbox":[],"news_inbox":[],"claimables":[],)"
                    R"("open_msg":null,"open_claimable":null})");
  EXPECT_EQ(b.view, R"({"claimables":[],"combat_log":[],"inbox":[],"inbox_capacity":0,"news_inbox":[],)"
                    R"("open_claimable":null,"open_msg":null})");
}

TEST(GamestateJsonMail, Entries) {
  FakeClock clock;
  Mail m;
  // The id -1 has to keep its sign, as does the inbox entry's -5 below.
  m.combat_log = {CombatLogEntry{-1, "Ann", true, BattleType::FortressDefenseAlreadyCountered, at_hour(1)},
                  CombatLogEntry{2, "Bob", false, BattleType::Twister, at_hour(2)}};
  m.inbox = {InboxEntry{MessageType::GuildKicked, "G", -5, "t", at_hour(3), true}};
  m.news_inbox = {NewsEntry{9, "n", at_hour(4), false}};
  Claimable c;
  c.msg_id = 3;
  c.typ = ClaimableType::GenericDelivery;
  c.status = ClaimableStatus::Claimed;
  c.name = "box";
  c.received = at_hour(5);
  // Only the kind is set, so this entry shows the defaults: id 0, status `Unread`, an empty name
  // and null for both dates.
  Claimable coupon;
  coupon.typ = ClaimableType::Coupon;
  m.claimables = {c, coupon};
  m.open_msg = "hi";
  // Present but empty, so it must give an object with two empty lists, where the empty mail above
  // gives null.
  m.open_claimable = OpenClaimable{};
  auto b = both(clock, m);
  EXPECT_EQ(
      b.dump,
      R"({"combat_log":[{"msg_id":-1,"player_name":"Ann","won":true,)"
      R"("battle_type":"FortressDefenseAlreadyCountered","time":"2025-03-07T01:00:00Z"},)"
      R"({"msg_id":2,"player_name":"Bob","won":false,"battle_type":"Twister","time":"2025-03-07T02:00:00Z"}],)"
      R"("inbox_capacity":0,"inbox":[{"msg_typ":"GuildKicked","from":"G","msg_id":-5,"title":"t",)"
      R"("date":"2025-03-07T03:00:00Z","read":true}],"news_inbox":[{"news_id":9,"title":"n",)"
      R"("date":"2025-03-07T04:00:00Z","read":false}],"claimables":[{"msg_id":3,"typ":"GenericDelivery",)"
      R"("status":"Claimed","name":"box","received":"2025-03-07T05:00:00Z","claimable_until":null},)"
      R"({"msg_id":0,"typ":"Coupon","status":"Unread","name":"","received":null,"claimable_until":null}],)"
      R"("open_msg":"hi","open_claimable":{"items":[],"resources":[]}})");
  // Ties the two targets together: the text read back must equal the value built directly.
  EXPECT_EQ(nlohmann::json::parse(b.dump), b.value);
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
