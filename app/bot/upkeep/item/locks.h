// Item keys and the user's item locks. An item key is "{type}/{model}/{price}/{mushroom price}" of an
// item's command identity; it names an item in the lock file and in the Items module's memories. The
// lock file, "item_locks.json" in the data directory, lists per character key the item keys the bot must
// never sell. The program only reads it, once per process; a file that is missing, unreadable, linked or
// of the wrong shape locks nothing, without a word.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gamestate/command_records.h"

namespace korva_sf_core::json {
class BufferedValue;
}

namespace korva_sf_lib::bot::item {

std::string fmt_item_key(const korva_sf_core::command::ItemCommandIdent& ident);

// {"accounts": {"<server url>|<character>": ["<item key>", ...]}}, or the one-element array form
// [{"<server url>|<character>": [...]}]. Other members of the outer object are ignored.
struct LockFile {
  std::map<std::string, std::vector<std::string>, std::less<>> accounts;

  // None when the text is no such record.
  static std::optional<LockFile> parse(std::string_view text);
  // Reads the "accounts" map; false (and `out` partly filled) when it has the wrong shape.
  static bool visit_map(const korva_sf_core::json::BufferedValue& value,
                        std::map<std::string, std::vector<std::string>, std::less<>>& out);

  bool locked(std::string_view character_key, std::string_view item_key) const;
};

// Whether the user locked the item for the character; reads the lock file on the first call.
bool item_locked(std::string_view character_key, std::string_view item_key);
// Forgets the cached file, so that the next call reads it again.
void reset_item_locks_for_tests();

}  // namespace korva_sf_lib::bot::item
