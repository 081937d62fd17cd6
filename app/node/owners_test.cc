#include "app/node/owners.h"

#include <gtest/gtest.h>

#include "app/records/battle_history.h"

namespace korva_sf_lib::node {
namespace {

TEST(Owners, BattlesReachOnlyTheCurrentOwner) {
  reset_owners_for_tests();
  auto [tx, rx] = OutgoingChannel::make();
  OutgoingChannel::WeakSender weak(tx);

  battle_sink(weak, "n@h", {});  // never registered: dropped
  register_character_owners("a1", {"n@h"});
  register_character_owners("a2", {"n@h"});  // the later login wins
  forget_account_owners("a1");               // names a2 now: stays
  battle_sink(weak, "n@h", {});
  forget_account_owners("a2");
  battle_sink(weak, "n@h", {});

  { auto drop = std::move(tx); }
  std::vector<std::string> lines;
  while (auto m = rx.recv())
    lines.push_back(to_line(*m));
  EXPECT_EQ(lines,
            std::vector<std::string>{R"({"type":"battles","account_id":"a2","char_id":"n@h","battles":[]})"});
  battle_sink(weak, "n@h", {});  // no sender left: returns at once
}

}  // namespace
}  // namespace korva_sf_lib::node
