// The mail page of the controller: the counters of the mail box, its newest inbox messages and every
// claimable delivery (coupons and other items sent by mail), as the game state knows them.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::views {

struct MailMessageRow {
  std::string from;
  std::string title;
  std::string typ;
  std::string at;
  bool read = false;
};

struct MailClaimableRow {
  std::string name;
  std::string typ;
  std::string status;
  std::optional<std::string> received;
  std::optional<std::string> claimable_until;
};

struct MailView {
  std::uint64_t inbox_count = 0;
  std::uint16_t inbox_capacity = 0;
  bool inbox_full = false;
  std::uint64_t unread_count = 0;
  std::uint64_t news_count = 0;
  std::uint64_t combat_log_count = 0;
  std::uint64_t claimable_count = 0;  // claimables without a received time
  std::vector<MailMessageRow> inbox;  // the last 25 messages, the last first
  std::vector<MailClaimableRow> claimables;

  // The answer object, members sorted.
  static nlohmann::json serialize_to_value(const MailView& view);
};

// Reads only; cannot fail. An empty mail part gives zero counts and empty lists.
MailView mail_view(const korva_sf_core::gamestate::GameState& state,
                   const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::views
