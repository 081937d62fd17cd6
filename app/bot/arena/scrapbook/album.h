// The album side of the target choice: the level window of pool players, the pool source that turns the
// crawled pool into candidates (with the search band that widens when nothing is left inside it), and the
// small name services of the same callers: players the game no longer knows and the never-attack list.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/bot/arena/scrapbook/candidate.h"
#include "app/bot/arena/scrapbook_cache.h"

namespace korva_sf_lib::bot::scrapbook {

using scrapbook_cache::AlbumSet;
using scrapbook_cache::LevelWindow;

// The level window of the crawl (no band, no own total).
LevelWindow level_window(const config::BotConfig& settings, std::uint16_t level);

struct AlbumRequest {
  std::string character_key;
  AlbumSet owned;
  std::uint16_t level = 0;
  std::uint32_t attribute_total = 0;
  bool album_active = false;
};

// The pool's album candidates, best first; an empty pick moves the search band for the next choice.
std::vector<TargetCandidate> album_candidates(const AlbumRequest& request, const config::BotConfig& settings,
                                              const korva_sf_core::clock::Clock& clock);

// Remembers that the game does not know the player any more (names folded to ASCII lower case).
void mark_gone(std::string_view character_key, std::string_view name);
bool is_gone(std::string_view character_key, const std::set<std::string>& extra_lower, std::string_view name);

// Whether the name is on the list: both trimmed of white space, ASCII letters without regard to case.
bool name_listed(const std::vector<std::string>& names, std::string_view name);

}  // namespace korva_sf_lib::bot::scrapbook
