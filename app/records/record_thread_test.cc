// The record thread: every caller's task runs on the one thread, a task that asks for it again runs in
// place, and what a task throws reaches its caller.
#include "app/records/record_thread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace korva_sf_lib::store {
namespace {

TEST(RecordThread, EveryCallersTaskRunsOnTheOneThreadInPlaceWhenNestedAndThrowsBack) {
  std::vector<std::thread::id> ran(4);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < ran.size(); ++i)
    callers.emplace_back([&, i] { ran[i] = on_record_thread([] { return std::this_thread::get_id(); }); });
  for (auto& t : callers)
    t.join();
  for (const auto& id : ran)
    EXPECT_EQ(id, ran[0]);
  EXPECT_NE(ran[0], std::this_thread::get_id());

  const int nested = on_record_thread([] { return on_record_thread([] { return 7; }) + 1; });
  EXPECT_EQ(nested, 8);
  EXPECT_THROW(on_record_thread([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
}

}  // namespace
}  // namespace korva_sf_lib::store
