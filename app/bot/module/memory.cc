#include "app/bot/module/memory.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "app/records/keyed_table.h"

namespace korva_sf_lib::bot::module {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<CharacterMemory>, std::less<>> records;
  // What tests forgot: kept so that a reference still held stays valid.
  std::vector<std::unique_ptr<CharacterMemory>> forgotten;
  // Changes when the records are forgotten, so that a thread's last record is looked up again.
  std::atomic<std::uint64_t> generation{1};
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: bot threads may outlive static destruction
  return *r;
}

// The record this thread asked for last: a bot asks for its own character's many times a cycle, and a
// record, once made, stays where it is, so the thread finds it again without the registry's lock.
struct LastRecord {
  std::string key;
  CharacterMemory* record = nullptr;
  std::uint64_t generation = 0;
};
thread_local LastRecord last_record;

CharacterMemory* last_if(const Registry& r, std::string_view character_key) {
  const LastRecord& last = last_record;
  if (last.record == nullptr || last.key != character_key) return nullptr;
  return last.generation == r.generation.load(std::memory_order_acquire) ? last.record : nullptr;
}

CharacterMemory& keep_last(std::string_view character_key, CharacterMemory& record,
                           std::uint64_t generation) {
  last_record.key.assign(character_key);
  last_record.record = &record;
  last_record.generation = generation;
  return record;
}

}  // namespace

CharacterMemory& memory_of(std::string_view character_key) {
  Registry& r = registry();
  if (CharacterMemory* last = last_if(r, character_key)) return *last;
  std::lock_guard lock(r.mu);
  auto it = r.records.find(character_key);
  if (it == r.records.end())
    it = r.records
             .emplace(std::string(character_key),
                      std::make_unique<CharacterMemory>(std::string(character_key)))
             .first;
  return keep_last(character_key, *it->second, r.generation.load(std::memory_order_relaxed));
}

CharacterMemory* find_memory(std::string_view character_key) {
  Registry& r = registry();
  if (CharacterMemory* last = last_if(r, character_key)) return last;
  std::lock_guard lock(r.mu);
  auto it = r.records.find(character_key);
  if (it == r.records.end()) return nullptr;
  return &keep_last(character_key, *it->second, r.generation.load(std::memory_order_relaxed));
}

void forget_all_memories_for_tests() {
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    for (auto& [key, record] : r.records)
      r.forgotten.push_back(std::move(record));
    r.records.clear();
    r.generation.fetch_add(1, std::memory_order_acq_rel);
  }
  reset_keyed_tables_for_tests();
}

}  // namespace korva_sf_lib::bot::module
