// Any text as the module-habits file: the reader must never crash, and whatever it accepts must be written
// back into text that reads as the same habits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/bot/services/habits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace habits = korva_sf_lib::bot::habits;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto read = habits::parse_habits(text)) {
    auto again = habits::parse_habits(habits::encode_habits(*read));
    if (!again || *again != *read) __builtin_trap();
  }
  return 0;
}
