// Any text as an answer of the shared scrapbook index: the readers must never crash, and every album
// identity they accept must pack back to a number that reads as the same identity.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/bot/arena/scrapbook_index.h"
#include "core/base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = [] {
    korva_sf_core::log::set_filter("off");
    return true;
  }();
  (void)once;
  namespace si = korva_sf_lib::bot::scrapbook_index;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto players = si::read_pool_reply(text)) {
    for (const auto& p : *players)
      for (const auto& ident : p.idents)
        if (si::unpack_ident(si::pack_ident(ident)) != ident) __builtin_trap();
  }
  (void)si::read_submit_reply(text);
  return 0;
}
