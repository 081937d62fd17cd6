// Any text as a mushroom ledger file: the reader must never crash, and whatever it accepts must be written
// back into text that reads as the same ledger.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/bot/services/mushroom_budget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace budget = korva_sf_lib::bot::mushroom_budget;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto ledger = budget::parse_ledger(text)) {
    auto again = budget::parse_ledger(budget::encode_ledger(*ledger));
    if (!again || *again != *ledger) __builtin_trap();
  }
  return 0;
}
