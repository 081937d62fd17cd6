// The process's whole-record work (a start's read of a whole record, a fold's encode of one, a held copy of
// one) runs on one thread, in turn: what it allocates and frees stays in that thread's heap, once, instead of
// in the heap of every bot's thread that did it. A thread's heap keeps the high-water mark of what it freed,
// so a fold on a bot's thread would leave each bot's heap as large as the largest record it ever folded.
//
// The caller waits for its task. A task takes no lock that a caller may hold while it waits (an encode of a
// value the caller holds still, a copy of bytes), so tasks never wait for each other; a task that asks for
// the record thread again runs at once, in place.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace korva_sf_lib::store {

namespace record_thread_detail {
void run(const std::function<void()>& task);
}  // namespace record_thread_detail

// Runs `f` on the record thread and gives its result.
template <class F>
auto on_record_thread(F&& f) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    record_thread_detail::run([&] { f(); });
  } else {
    std::optional<R> out;
    record_thread_detail::run([&] { out.emplace(f()); });
    return std::move(*out);
  }
}

}  // namespace korva_sf_lib::store
