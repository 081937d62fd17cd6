// Any text as "wb_upgrade_blocked.txt": the reader must never crash and gives only non-blank one-line keys.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/bot/dungeons/world_boss/world_boss_latch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace latch = korva_sf_lib::bot::world_boss_latch;
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& key : latch::parse(text))
    if (key.empty() || key.find('\n') != std::string::npos ||
        key.find_first_not_of(" \t\n\v\f\r") == std::string::npos)
      __builtin_trap();
  return 0;
}
