// Any text as the arguments of the run ledger query: the limit read from them is never above 1000, and a
// "limit" member that is not written as an integer always reads as 200.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/views/dungeon_run_ledger.h"
#include "core/json/reader.h"
#include "core/json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace views = korva_sf_lib::views;
  auto args = korva_sf_core::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!args) return 0;
  const std::size_t limit = views::ledger_limit(*args);
  if (limit > views::kLedgerMaxLimit) __builtin_trap();
  const auto* member = args->is_object() ? args->find("limit") : nullptr;
  const bool integer = member && (member->is_unsigned() || member->written_as_integer());
  if (!integer && limit != views::kLedgerDefaultLimit) __builtin_trap();
  return 0;
}
