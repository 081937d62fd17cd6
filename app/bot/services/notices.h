// What the activity modules achieved, told without knowing who shows it: the notices (per account, the
// newest 100 templated event lines with a kind and a time stamp) and the session tally (per account,
// won and lost fights, finished quests and new album items, drained by the bot loop once a cycle).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_lib::bot {

struct Notice {
  std::string template_text;  // the event line with named placeholders in braces
  std::string kind;           // "info", "success", "error" or "world_boss"
  std::vector<std::pair<std::string, std::string>> params;
  std::int64_t at_ms = 0;  // milliseconds since the Unix epoch, UTC
  bool operator==(const Notice&) const = default;
};

void record_notice(const std::string& character_key, std::string template_text, std::string kind,
                   std::vector<std::pair<std::string, std::string>> params,
                   const korva_sf_core::clock::Clock& clock);
// The account's notices, oldest first.
std::vector<Notice> notices(const std::string& character_key);

enum class SessionTallyKind : std::uint32_t {
  ArenaWon = 0,
  ArenaLost = 1,
  DungeonWon = 2,
  DungeonLost = 3,
  QuestDone = 4,
  ScrapbookWon = 5,
  ScrapbookLost = 6,
  ScrapbookItems = 7,
};

namespace session_tally {

using Entry = std::pair<std::uint32_t, std::uint32_t>;  // kind, amount

void push(const std::string& character_key, SessionTallyKind kind, std::uint32_t amount = 0);
// Takes the account's whole list out; none when an earlier holder of the table threw.
std::optional<std::vector<Entry>> take(const std::string& character_key);

}  // namespace session_tally

void reset_notices_for_tests();

}  // namespace korva_sf_lib::bot
