// A memory of keys that each stand for something the character holds (an item, an item in a slot): a
// refusal remembered for that thing. What is no longer held can never be asked about again, so each look
// first lets go of the keys of what is gone: the set is never larger than what the character holds, however
// many items pass through its bag in a year.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <utility>

#include "app/bot/module/memory.h"

namespace korva_sf_lib::bot::module {

template <class K>
class HeldKeys {
 public:
  // Drops every key for which `held(key)` is false, under the lock (`held` must not wait, send or write);
  // gives how many went.
  template <class Held>
  std::size_t keep_held(Held&& held) {
    return keys_.access([&](Set& keys) {
      return static_cast<std::size_t>(std::erase_if(keys, [&](const K& key) { return !held(key); }));
    });
  }
  template <class Q>
  bool contains(const Q& key) const {
    return keys_.read([&](const Set& keys) { return keys.contains(key); });
  }
  void insert(K key) {
    keys_.access([&](Set& keys) { keys.insert(std::move(key)); });
  }
  std::size_t size() const {
    return keys_.read([](const Set& keys) { return keys.size(); });
  }

 private:
  using Set = std::set<K, std::less<>>;
  Slot<Set> keys_;
};

}  // namespace korva_sf_lib::bot::module
