// Any text as the maxed-pets memo file: the reader must never crash, and whatever it accepts must be
// written back into text that reads as the same memo.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/bot/dungeons/pets/memo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pets = korva_sf_lib::bot::pets;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto memo = pets::Merker::from_json(text)) {
    auto again = pets::Merker::from_json(memo->to_json());
    if (!again || *again != *memo) __builtin_trap();
  }
  return 0;
}
