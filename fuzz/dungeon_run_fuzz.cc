// Any text as a run ledger file: the reader must never crash, and what it accepts must be written back
// into text that reads as the same rows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/bot/models/dungeon_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dr = korva_sf_lib::bot::models::dungeon_run;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto rows = dr::decode_ledger(text)) {
    auto again = dr::decode_ledger(dr::encode_ledger(*rows));
    if (!again || !(*again == *rows)) __builtin_trap();
  }
  return 0;
}
