// The process's whole-record work runs on two threads of its own, each task in turn: what it allocates and
// frees stays in that thread's heap, once, instead of in the heap of every bot's thread that did it. A
// thread's heap keeps the high-water mark of what it freed, so a fold on a bot's thread would leave each
// bot's heap as large as the largest record it ever folded.
//
// The caller waits for its task. `on_record_thread` takes tasks that take no lock (an encode of a value the
// caller holds still, a copy of bytes), so its caller may hold any lock; `on_record_reader` takes tasks
// that read a store (its file, its journal's turn), so its caller holds none of a store's locks. A task that
// asks for its own thread again runs at once, in place.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace korva_sf_lib::store {

namespace record_thread_detail {
enum class Work { Copy, Read };
void run(Work work, const std::function<void()>& task);

template <class F>
auto run_on(Work work, F&& f) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    run(work, [&] { f(); });
  } else {
    std::optional<R> out;
    run(work, [&] { out.emplace(f()); });
    return std::move(*out);
  }
}
}  // namespace record_thread_detail

// Runs `f`, which takes no lock, on the record thread and gives its result.
template <class F>
auto on_record_thread(F&& f) -> std::invoke_result_t<F&> {
  return record_thread_detail::run_on(record_thread_detail::Work::Copy, std::forward<F>(f));
}

// Runs `f`, which may read a store, on the record reader's thread and gives its result.
template <class F>
auto on_record_reader(F&& f) -> std::invoke_result_t<F&> {
  return record_thread_detail::run_on(record_thread_detail::Work::Read, std::forward<F>(f));
}

}  // namespace korva_sf_lib::store
