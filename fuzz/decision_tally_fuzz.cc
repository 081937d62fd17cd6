// Any text as the decision tally file: the reader must never crash, and whatever it accepts must be
// written back into text that reads as the same counts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/bot/services/diag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace diag = korva_sf_lib::bot::diag;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto tally = diag::parse_tally(text)) {
    auto again = diag::parse_tally(diag::encode_tally(*tally));
    if (!again || *again != *tally) __builtin_trap();
  }
  return 0;
}
