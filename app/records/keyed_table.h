// A process-wide table of records by key behind its own mutex: the memos, gates and caches that every bot
// of the node shares. The lock is taken for one lookup or change and let go before the call returns, so it
// is never held across a command, a wait, a file write or another table's lock; `access` is the one call
// that runs a caller's function under it, and that function must do none of those things either.
// Every table registers itself when it is made, so `reset_keyed_tables_for_tests` empties all of them.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace korva_sf_lib {

namespace keyed_table_detail {
// The registry of live tables' clear functions; a table enrols when made and leaves when destroyed.
std::size_t enrol(std::function<void()> clear);
void leave(std::size_t id);
}  // namespace keyed_table_detail

// Empties every keyed table of the process (tests start from nothing).
void reset_keyed_tables_for_tests();

// No value: a table used as a set of keys.
struct Present {
  friend bool operator==(Present, Present) = default;
};

template <class Key, class Value, class Compare = std::less<>>
class KeyedTable {
 public:
  using Map = std::map<Key, Value, Compare>;

  KeyedTable() : id_(keyed_table_detail::enrol([this] { clear(); })) {}
  ~KeyedTable() { keyed_table_detail::leave(id_); }
  KeyedTable(const KeyedTable&) = delete;
  KeyedTable& operator=(const KeyedTable&) = delete;

  // A copy of the key's value, none when absent.
  template <class K>
  std::optional<Value> get(const K& key) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

  template <class K>
  bool contains(const K& key) const {
    std::lock_guard lock(mu_);
    return map_.find(key) != map_.end();
  }

  // Sets the key's value, replacing what it held.
  template <class K, class V = Value>
  void put(K&& key, V&& value = V{}) {
    std::lock_guard lock(mu_);
    map_.insert_or_assign(Key(std::forward<K>(key)), Value(std::forward<V>(value)));
  }

  // True when the key was there.
  template <class K>
  bool erase(const K& key) {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    map_.erase(it);
    return true;
  }

  // Removes the key and gives what it held.
  template <class K>
  std::optional<Value> take(const K& key) {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    std::optional<Value> out(std::move(it->second));
    map_.erase(it);
    return out;
  }

  // Removes every entry for which `stale(key, value)` holds; gives how many went.
  template <class Pred>
  std::size_t expire(Pred&& stale) {
    std::lock_guard lock(mu_);
    return std::erase_if(map_, [&](const auto& entry) { return stale(entry.first, entry.second); });
  }

  // Runs `fn(Value&)` under the lock on the key's value, made from `Value{}` when absent, and gives its
  // result.
  template <class K, class Fn>
  decltype(auto) access(K&& key, Fn&& fn) {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) it = map_.emplace(Key(std::forward<K>(key)), Value{}).first;
    return std::forward<Fn>(fn)(it->second);
  }

  // Runs `fn(Map&)` under the lock: for the few callers that look at or change several entries at once.
  template <class Fn>
  decltype(auto) access_all(Fn&& fn) {
    std::lock_guard lock(mu_);
    return std::forward<Fn>(fn)(map_);
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return map_.size();
  }

  void clear() {
    std::lock_guard lock(mu_);
    map_.clear();
  }

 private:
  mutable std::mutex mu_;
  Map map_;
  std::size_t id_;
};

// A table used as a set of keys.
template <class Key, class Compare = std::less<>>
using KeyedSet = KeyedTable<Key, Present, Compare>;

}  // namespace korva_sf_lib
