// Any answer text through the answer split: it must never crash, and values must view the owned text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/log.h"
#include "core/base/response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = [] {
    korva_sf_core::log::set_filter("off");
    return true;
  }();
  (void)once;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto r = korva_sf_core::Response::parse(text, {});
  if (r) {
    const char* begin = r->text().data();
    const char* end = begin + r->text().size();
    for (const auto& [k, v] : r->values()) {
      if (k.data() < begin || k.data() + k.size() > end) __builtin_trap();
      if (!v.value.empty() && (v.value.data() < begin || v.value.data() + v.value.size() > end))
        __builtin_trap();
    }
  } else {
    (void)r.error().to_string();
  }
  return 0;
}
