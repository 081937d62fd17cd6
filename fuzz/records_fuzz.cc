// Any text as a battle history file, an analytics file or an update manifest: the readers must never
// crash, and whatever they accept must be written back into text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/node/cli_update.h"
#include "app/records/analytics.h"
#include "app/records/battle_history.h"
#include "core/base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = [] {
    korva_sf_core::log::set_filter("off");
    return true;
  }();
  (void)once;
  namespace bh = korva_sf_lib::battle_history;
  namespace an = korva_sf_lib::analytics;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto records = bh::decode_records(text)) {
    auto again = bh::decode_records(bh::encode_records(*records));
    if (!again || *again != *records) __builtin_trap();
  }
  if (auto record = an::decode(text)) {
    auto again = an::decode(an::encode(*record));
    if (!again || *again != *record) __builtin_trap();
  }
  if (auto manifest = korva_sf_lib::cli_update::parse_manifest(text))
    (void)korva_sf_lib::cli_update::check_manifest(*manifest, "2.26.5", "korva-node-linux-arm64");
  return 0;
}
