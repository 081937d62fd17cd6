#include "app/bot/services/unmoved.h"

#include <chrono>
#include <map>
#include <string>

namespace korva_sf_lib::bot::unmoved {
namespace {

namespace clk = korva_sf_core::clock;

constexpr std::chrono::seconds kWait{3600};
constexpr std::size_t kLimit = 64;

struct Entry {
  std::uint32_t cycles = 0;
  clk::Instant last{};
};
struct UnmovedMemory {
  module::Slot<std::map<std::string, Entry, std::less<>>> entries;
};

}  // namespace

bool waits(module::CharacterMemory& memory, std::string_view what, const clk::Clock& clock) {
  const clk::Instant now = clock.monotonic();
  return memory.of<UnmovedMemory>().entries.read([&](const auto& map) {
    auto it = map.find(what);
    if (it == map.end() || it->second.cycles < kCyclesBeforeWait) return false;
    // A stamp ahead of the clock still counts.
    return now < it->second.last || now - it->second.last < kWait;
  });
}

std::uint32_t note(module::CharacterMemory& memory, std::string_view what, bool moved,
                   const clk::Clock& clock) {
  const clk::Instant now = clock.monotonic();
  return memory.of<UnmovedMemory>().entries.access([&](auto& map) -> std::uint32_t {
    if (moved) {
      if (auto it = map.find(what); it != map.end()) map.erase(it);
      return 0;
    }
    if (map.size() >= kLimit && !map.contains(what)) map.clear();
    Entry& e = map.try_emplace(std::string(what)).first->second;
    if (e.cycles != UINT32_MAX) ++e.cycles;
    e.last = now;
    return e.cycles;
  });
}

}  // namespace korva_sf_lib::bot::unmoved
