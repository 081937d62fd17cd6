// What the bot remembers about a character between cycles, in one record per character. Each module
// declares its own memory as a struct beside its code and reaches it with `memory.of<QuestMemory>()`: the
// record makes one of each type on first use and keeps it for the life of the process, so this header
// needs no list of them. The registry is process-wide: a character's memory outlives its bot, as the
// game's own timers and refusals do.
//
// Lock rule: a memory's fields are `Slot`s, each behind its own plain lock, taken for one read or change
// and let go before the call returns; never held across a command, a wait, a file write or another lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace korva_sf_lib::bot::module {

// One value behind its own lock, read and written whole or changed in place under the lock.
template <class T>
class Slot {
 public:
  Slot() = default;
  explicit Slot(T value) : value_(std::move(value)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  // Sets the value and gives the one it replaced.
  T exchange(T value) {
    std::lock_guard lock(mu_);
    return std::exchange(value_, std::move(value));
  }
  // Gives the value and leaves a default-made one.
  T take() { return exchange(T{}); }
  void reset() { set(T{}); }
  // Runs `fn(T&)` under the lock and gives its result; `fn` must not wait, send or write a file.
  template <class Fn>
  decltype(auto) access(Fn&& fn) {
    std::lock_guard lock(mu_);
    return std::forward<Fn>(fn)(value_);
  }
  template <class Fn>
  decltype(auto) read(Fn&& fn) const {
    std::lock_guard lock(mu_);
    return std::forward<Fn>(fn)(std::as_const(value_));
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

namespace memory_detail {
// One address per memory type, the same in every translation unit.
template <class T>
inline constexpr char kTag = 0;
}  // namespace memory_detail

// Everything remembered about one character: one value of each memory type, made on first use.
class CharacterMemory {
 public:
  explicit CharacterMemory(std::string character_key) : key_(std::move(character_key)) {}
  CharacterMemory(const CharacterMemory&) = delete;
  CharacterMemory& operator=(const CharacterMemory&) = delete;

  // The character's `T`, made from `T{}` on first use; it lives as long as the record.
  template <class T>
  T& of() {
    static_assert(std::is_default_constructible_v<T>, "a memory type is made on first use");
    std::lock_guard lock(mu_);
    auto it = parts_.find(&memory_detail::kTag<T>);
    if (it == parts_.end())
      it = parts_.emplace(&memory_detail::kTag<T>, Part(new T(), [](void* p) { delete static_cast<T*>(p); }))
               .first;
    return *static_cast<T*>(it->second.get());
  }

  // The character's `T` when it was made, none before.
  template <class T>
  T* find() {
    std::lock_guard lock(mu_);
    auto it = parts_.find(&memory_detail::kTag<T>);
    return it == parts_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  const std::string& character_key() const { return key_; }

 private:
  using Part = std::unique_ptr<void, void (*)(void*)>;
  const std::string key_;
  std::mutex mu_;
  std::map<const void*, Part> parts_;
};

// The character's record (server URL '|' character name), made on first use and kept for the process.
CharacterMemory& memory_of(std::string_view character_key);

// The record when the character was seen, none before (for callers that only read).
CharacterMemory* find_memory(std::string_view character_key);

// Tests start from nothing: every character's memory and every keyed table of the process are forgotten.
// Records already handed out stay valid (a bot thread of an earlier test may still hold one) but are no
// longer found.
void forget_all_memories_for_tests();

}  // namespace korva_sf_lib::bot::module
