// Any bytes as the guild fight memo file: the reader never crashes, every entry it keeps is newer than
// the cut-off, and what it writes reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/bot/guild/guild_memo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace guild = korva_sf_lib::bot::guild;
  constexpr std::int64_t kCutoff = 1'700'000'000 - 86400;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const guild::MemoTables t = guild::parse_memo(text, kCutoff);
  for (const auto& [key, first] : t.first_seen)
    if (first <= kCutoff) __builtin_trap();
  for (const auto& [key, joined] : t.joined)
    if (!t.first_seen.contains(key)) __builtin_trap();
  // Keys with a line feed do not survive a round trip; the others do.
  guild::MemoTables clean;
  for (const auto& [key, first] : t.first_seen)
    if (key.find('\n') == std::string::npos && !key.ends_with('\r')) clean.first_seen[key] = first;
  for (const auto& [key, joined] : t.joined)
    if (clean.first_seen.contains(key)) clean.joined[key] = joined;
  const guild::MemoTables back = guild::parse_memo(guild::encode_memo(clean), kCutoff);
  if (back.first_seen != clean.first_seen || back.joined != clean.joined) __builtin_trap();
  return 0;
}
