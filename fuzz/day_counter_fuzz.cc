// Any text as "tageszaehler.json": the reader must never crash, and what it accepts must be written back
// into text that reads as the same counter.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/bot/services/day_counter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace day_counter = korva_sf_lib::bot::day_counter;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto entries = day_counter::parse(text)) {
    auto again = day_counter::parse(day_counter::encode(*entries));
    if (!again || *again != *entries) __builtin_trap();
  }
  return 0;
}
