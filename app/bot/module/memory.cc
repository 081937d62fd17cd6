#include "app/bot/module/memory.h"

#include <vector>

#include "app/records/keyed_table.h"

namespace korva_sf_lib::bot::module {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<CharacterMemory>, std::less<>> records;
  // What tests forgot: kept so that a reference still held stays valid.
  std::vector<std::unique_ptr<CharacterMemory>> forgotten;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: bot threads may outlive static destruction
  return *r;
}

}  // namespace

CharacterMemory& memory_of(std::string_view character_key) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.records.find(character_key);
  if (it == r.records.end())
    it = r.records
             .emplace(std::string(character_key),
                      std::make_unique<CharacterMemory>(std::string(character_key)))
             .first;
  return *it->second;
}

CharacterMemory* find_memory(std::string_view character_key) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.records.find(character_key);
  return it == r.records.end() ? nullptr : it->second.get();
}

void forget_all_memories_for_tests() {
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    for (auto& [key, record] : r.records)
      r.forgotten.push_back(std::move(record));
    r.records.clear();
  }
  reset_keyed_tables_for_tests();
}

}  // namespace korva_sf_lib::bot::module
