// Any text as "ld_rechner.json": the reader of the learned statistics must never crash, and a fault
// must come with a message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/bot/dungeons/legendary_dungeon/learned.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ld = korva_sf_lib::bot::legendary_dungeon;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto g = ld::Gelernt::from_json(text);
  if (!g && g.error().message.empty()) __builtin_trap();
  return 0;
}
