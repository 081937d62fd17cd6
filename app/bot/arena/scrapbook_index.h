// The client of the maker's shared scrapbook index: characters of one game server pool the Hall-of-Fame
// players their bots found, with the album items they wear. Two exchanges (download of pool rows for a
// level band, submission of crawled rows), the packed form of an album identity on the wire, and the
// per-account memory around submissions (back-off after a refusal, spacing, names already handed over).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/gamestate/unlockables.h"

namespace korva_sf_lib::bot::scrapbook_index {

using korva_sf_core::gamestate::EquipmentIdent;

// Where the index lives. Tests pass their own with a loopback base.
struct IndexEnv {
  std::string base_url;  // ".../api/scrapbook", no trailing '/'
  bool allow_loopback_http = false;
  std::chrono::milliseconds timeout{15'000};

  static IndexEnv from_build();  // "https://<maker host>/api/scrapbook"; empty without a maker host
};

// False when the index has no address (a build without a maker host): then nothing is exchanged with it.
bool has_address(const IndexEnv& env);

inline constexpr std::size_t kMaxSubmitRows = 500;
inline constexpr std::uint32_t kPoolLimit = 2000;
inline constexpr std::size_t kMaxBody = 8u << 20;

// One row of the index as received.
struct PoolPlayer {
  std::string name;
  std::uint16_t level = 0;
  std::uint32_t player_id = 0;
  std::vector<EquipmentIdent> idents;
  std::int64_t age_secs = 0;
  std::uint32_t stats = 0;
  std::optional<std::string> guild;
  friend bool operator==(const PoolPlayer&, const PoolPlayer&) = default;
};

// When the row was recorded, in UTC seconds: now minus its age, a negative age counting as 0.
std::int64_t recorded_at(const PoolPlayer& row, std::int64_t now);

// One row offered to the index.
struct SubmitRow {
  std::string name;
  std::vector<EquipmentIdent> idents;
  std::optional<std::string> guild;
  std::uint32_t player_id = 0;
  std::uint32_t stats = 0;
  std::uint16_t level = 0;
  friend bool operator==(const SubmitRow&, const SubmitRow&) = default;
};

struct SubmitOutcome {
  enum class Kind : std::uint8_t { Accepted, Refused, Unreachable };
  Kind kind = Kind::Accepted;
  std::uint64_t accepted = 0;  // Accepted: rows the index kept
  std::uint64_t sent = 0;      // Accepted: rows in the request
  std::uint16_t status = 0;    // Refused
  std::string text;            // Refused: the reason; Unreachable: why the request did not complete

  static SubmitOutcome accepted_of(std::uint64_t accepted, std::uint64_t sent);
  static SubmitOutcome refused(std::string reason, std::uint16_t status);
  static SubmitOutcome unreachable(std::string text);
  friend bool operator==(const SubmitOutcome&, const SubmitOutcome&) = default;
};

// ---- the wire

// 40 bits: colour 0-7, model 8-23, item-type code 24-31, class code 32-39 (0 = none, else class + 1).
std::uint64_t pack_ident(const EquipmentIdent& ident);
// Reads the class code from bits 32-35 only; none for an item-type code outside 1-10 or a class above 13.
std::optional<EquipmentIdent> unpack_ident(std::uint64_t packed);

// The readers of the two answers; none when the text is unreadable (no `name`/`level` in a row, a member
// given twice, a value of the wrong kind or out of range). Other members are ignored.
std::optional<std::vector<PoolPlayer>> read_pool_reply(std::string_view body);
std::optional<std::uint64_t> read_submit_reply(std::string_view body);

// The request bodies (compact JSON, members sorted).
std::string pool_request_body(std::string_view host, std::uint16_t min_level, std::uint16_t max_level);
std::string submit_request_body(std::string_view host, const std::vector<SubmitRow>& rows);

// ---- the exchanges (blocking; no state of their own)

// Pool rows for the band, in the order received; empty on any failure.
std::vector<PoolPlayer> download_pool(std::string_view host, std::uint16_t min_level, std::uint16_t max_level,
                                      const std::string& token, const IndexEnv& env = IndexEnv::from_build());

// Offers at most the first 500 rows.
SubmitOutcome exchange(const std::vector<SubmitRow>& rows, std::string_view host, const std::string& token,
                       const IndexEnv& env = IndexEnv::from_build());

// What a submission came to, for the caller's log line; none when rows were kept.
std::optional<std::string> outcome_note(const SubmitOutcome& outcome);

// ---- per-account memory around submissions

// The game server's bare host from an character key: no scheme, path, port or white space, lower case.
std::optional<std::string> server_host(std::string_view character_key);

// A refusal with 401/403 keeps the account away for 1800 s, with 429 for 900 s.
void note_refusal(std::string_view character_key, const SubmitOutcome& outcome,
                  const korva_sf_core::clock::Clock& clock);
// False during a back-off; else at most once per 2 minutes (the pass starts the next spacing).
bool may_submit(std::string_view character_key, const korva_sf_core::clock::Clock& clock);
void remember_submitted(std::string_view character_key, const std::vector<std::string>& names);
bool was_submitted(std::string_view character_key, std::string_view name);
std::size_t submitted_count(std::string_view character_key);

}  // namespace korva_sf_lib::bot::scrapbook_index
