// The record thread and the record reader: every caller's task runs on the one thread of its kind, a task
// that asks for its own thread again runs in place, and what a task throws reaches its caller.
#include "app/records/record_thread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <utility>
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
  // A reader's task may ask for a copy: the record thread takes it.
  const auto [reader, copier] = on_record_reader([] {
    return std::pair(std::this_thread::get_id(), on_record_thread([] { return std::this_thread::get_id(); }));
  });
  EXPECT_EQ(copier, ran[0]);
  EXPECT_NE(reader, ran[0]);
  EXPECT_EQ(on_record_reader([] { return on_record_reader([] { return std::this_thread::get_id(); }); }),
            reader);
  EXPECT_THROW(on_record_thread([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
}

}  // namespace
}  // namespace korva_sf_lib::store
