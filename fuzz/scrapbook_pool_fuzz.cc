// Any bytes as a pool file: the reader must stay within the data and never reserve for more rows than a
// pool may hold, and a pool that went once through the writer and the reader must come out of a second
// round unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/bot/arena/scrapbook_cache.h"
#include "core/base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = [] {
    korva_sf_core::log::set_filter("off");
    return true;
  }();
  (void)once;
  namespace sc = korva_sf_lib::bot::scrapbook_cache;
  constexpr std::int64_t kNow = 1'700'000'000;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto first = sc::decode_pool(bytes, kNow);
  if (first.cache.rows.size() > sc::kMaxRows) __builtin_trap();
  auto once_round = sc::decode_pool(sc::encode_pool(first.cache, kNow), kNow);
  if (!once_round.header_ok || once_round.cache.file_damaged) __builtin_trap();
  auto twice = sc::decode_pool(sc::encode_pool(once_round.cache, kNow), kNow);
  if (!(twice.cache == once_round.cache)) __builtin_trap();
  return 0;
}
