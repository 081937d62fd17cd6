#include "app/records/keyed_table.h"

#include <map>
#include <mutex>

namespace korva_sf_lib {
namespace keyed_table_detail {
namespace {

struct Registry {
  std::mutex mu;
  std::size_t next = 0;
  std::map<std::size_t, std::function<void()>> clears;
};

// Never destroyed: a table that is a function's static may leave it at exit after other statics are gone.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

std::size_t enrol(std::function<void()> clear) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  const std::size_t id = r.next++;
  r.clears.emplace(id, std::move(clear));
  return id;
}

void leave(std::size_t id) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.clears.erase(id);
}

}  // namespace keyed_table_detail

void reset_keyed_tables_for_tests() {
  auto& r = keyed_table_detail::registry();
  // The registry's lock is held while each table's clear takes its own: a table cannot be destroyed
  // between being listed and being cleared. No table's lock is ever held while the registry's is taken.
  std::lock_guard lock(r.mu);
  for (const auto& [id, clear] : r.clears)
    clear();
}

}  // namespace korva_sf_lib
