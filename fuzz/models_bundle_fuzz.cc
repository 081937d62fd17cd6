// Any text as a decision-model bundle from the maker's service: the reader must never crash, and whatever it
// accepts goes through the checks and the summary without crashing either.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/bot/models/remote.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace remote = korva_sf_lib::bot::models::remote;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bundle = remote::parse_bundle(text)) {
    (void)remote::refusal(*bundle);
    (void)remote::summary(*bundle);
  }
  return 0;
}
