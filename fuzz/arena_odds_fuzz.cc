// Any text as an odds book or a calibration file: the readers must never crash, and whatever they accept
// must be written back into text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/bot/arena/arena_odds.h"
#include "core/base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = [] {
    korva_sf_core::log::set_filter("off");
    return true;
  }();
  (void)once;
  namespace ao = korva_sf_lib::bot::arena_odds;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto book = ao::decode_book(text)) {
    auto again = ao::decode_book(ao::encode_book(*book));
    if (!again || !(*again == *book)) __builtin_trap();
  }
  if (auto samples = ao::decode_samples(text)) {
    auto again = ao::decode_samples(ao::encode_samples(*samples));
    if (!again || !(*again == *samples)) __builtin_trap();
    if (samples->size() <= 64) (void)ao::fit_model(ao::calibration_points(*samples));
  }
  return 0;
}
