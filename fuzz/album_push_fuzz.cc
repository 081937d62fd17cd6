// Any text as an album push record: the reader must never crash, and what it accepts must be written
// back into text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/bot/upkeep/server_start.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ss = korva_sf_lib::bot::server_start;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto push = ss::decode_album_push(text)) {
    auto again = ss::decode_album_push(ss::encode_album_push(*push));
    if (!again || !(*again == *push)) __builtin_trap();
  }
  return 0;
}
