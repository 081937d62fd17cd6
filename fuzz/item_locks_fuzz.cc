// Any text as "item_locks.json": the reader must never crash, and a record it accepts must answer for
// every item key it lists.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/bot/upkeep/item/locks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace item = korva_sf_lib::bot::item;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto file = item::LockFile::parse(text)) {
    for (const auto& [character, keys] : file->accounts)
      for (const auto& key : keys)
        if (!file->locked(character, key)) __builtin_trap();
  }
  return 0;
}
