// The first-stage record of the target choice: one opponent as a candidate source hands it in, before the
// close look. The album source, the shared index crawl and the Combat module all fill it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korva_sf_lib::bot::scrapbook {

enum class CandidateSource : std::uint8_t { Arena = 0, Pool = 1, HallOfFame = 2, Counterattack = 3 };

// "Arena", "Pool", "Hall of Fame", "counterattack": the texts of logs, battle records and decisions.
std::string_view source_text(CandidateSource source);

struct TargetCandidate {
  bool scored = false;
  double first_value = 0;
  std::string name;
  std::uint64_t missing = 0;  // still-needed album items the player carries
  double album_weight = 0;    // sum of 1/sqrt(n) over them, n = pool players carrying the item
  double arena_term = 0;
  std::uint32_t rank_gain = 0;
  bool class_known = false;
  std::uint8_t class_ = 0;
  std::uint16_t level = 0;  // 0 = unknown
  bool favourite = false;
  CandidateSource source = CandidateSource::Arena;
  friend bool operator==(const TargetCandidate&, const TargetCandidate&) = default;
};

}  // namespace korva_sf_lib::bot::scrapbook
