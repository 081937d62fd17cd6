// Test helper: one value written into both targets, each as compact text (the view's value with its
// objects sorted, the dump's text in the order written).
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/gamestate_json/out.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json::testing {

struct Both {
  std::string dump;  // TextOut
  std::string view;  // ValueOut, then written as text
  nlohmann::json value;
};

// Every value written here also goes through SortedTextOut, whose text must be the view's to the byte.

template <class F>
Both write_both_with(const clock::Clock& clock, F&& write_fn) {
  Both b;
  {
    TextOut t(b.dump, clock);
    write_fn(static_cast<Out&>(t));
  }
  ValueOut v(clock);
  write_fn(static_cast<Out&>(v));
  b.value = v.take();
  b.view = json::to_text(b.value);
  std::string sorted;
  {
    SortedTextOut st(sorted, clock);
    write_fn(static_cast<Out&>(st));
  }
  EXPECT_EQ(sorted, b.view);
  return b;
}

template <class T>
Both both(const clock::Clock& clock, const T& value) {
  return write_both_with(clock, [&](Out& out) { write(out, value); });
}

// A naive local reading of that wall-clock date, `sub` past the second.
inline clock::LocalTime local(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0,
                              clock::Nanos sub = clock::Nanos(0)) {
  return clock::LocalTime(korva_testing::utc_date(y, m, d, hh, mm, ss).time_since_epoch() + sub);
}
// The hour `hh` of the tests' usual day, 2025-03-07.
inline clock::LocalTime at_hour(int hh) {
  return local(2025, 3, 7, hh);
}

// The keys of the object at `member` (the whole text when empty), in the order the text holds them.
inline std::vector<std::string> keys_in_order(const std::string& text, const std::string& member = "") {
  const auto doc = nlohmann::ordered_json::parse(text);
  const auto& object = member.empty() ? doc : doc.at(member);
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items())
    keys.push_back(k);
  return keys;
}

}  // namespace korva_sf_core::gamestate_json::testing
