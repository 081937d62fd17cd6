// The targets of the game-state JSON and the value-kind writers every section uses. One `write(Out&, x)`
// per type serves all: `TextOut` streams compact text with keys in declaration order (the state dump),
// `ValueOut` builds an in-memory value whose objects hold their keys sorted by bytes (the view),
// `SortedTextOut` writes that value's text without building it (the view's line), and `HashOut` hashes
// what `TextOut` would write (a cheap test of whether a state changed).
//
// Sections write a record as
//   out.begin_object();
//   field(out, "name", c.name);   // key, then write(out, value)
//   out.end_object();
// and find every other section's `write` overload through the `Out` argument.
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/base/clock.h"
#include "core/gamestate/enums.h"
#include "core/json/value_builder.h"
#include "core/json/writer.h"

namespace korva_sf_core::gamestate_json {

class Out {
 public:
  // `clock` gives the local zone's offset of the state's time stamps, which hold local readings.
  explicit Out(const clock::Clock& clock) : clock_(&clock) {}
  virtual ~Out() = default;
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  // The key of the next member of the open object; its value follows.
  virtual void key(std::string_view k) = 0;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void unsigned_int(std::uint64_t u) = 0;
  virtual void signed_int(std::int64_t i) = 0;
  virtual void string(std::string_view s) = 0;
  // A time stamp of the state: by default its text with the local zone's offset.
  virtual void local_time(clock::LocalTime local);

  const clock::Clock& clock() const { return *clock_; }

 private:
  const clock::Clock* clock_;
  // One writing converts many stamps: the zone is read once for all of them.
  clock::ZoneHold zone_;
};

// Compact text appended to `buffer` (which the writer does not own), keys in the order written.
class TextOut final : public Out {
 public:
  explicit TextOut(std::string& buffer, const clock::Clock& clock = clock::system_clock());

  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view k) override;
  void null() override;
  void boolean(bool b) override;
  void unsigned_int(std::uint64_t u) override;
  void signed_int(std::int64_t i) override;
  void string(std::string_view s) override;

 private:
  json::Writer w_;
};

// Compact text appended to `buffer` (which the writer does not own) with every object's members sorted by
// key bytes, a key given twice keeping the last: the bytes a `ValueOut`'s value comes out as through
// `json::Writer`, without building the value. Each object is written as it comes and its members put in
// order when it closes. One writer may write several values one after another into the same buffer.
class SortedTextOut final : public Out {
 public:
  explicit SortedTextOut(std::string& buffer, const clock::Clock& clock = clock::system_clock());

  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view k) override;
  void null() override;
  void boolean(bool b) override;
  void unsigned_int(std::uint64_t u) override;
  void signed_int(std::int64_t i) override;
  void string(std::string_view s) override;

 private:
  // A member of an open object: its key in `keys_`, its text from `at` in the buffer (a separating comma
  // first unless it is the object's first) up to the next member's or the object's end.
  struct Member {
    std::size_t key_at;
    std::size_t key_size;
    std::size_t at;
  };
  // Where an open object's members and keys begin in `members_` and `keys_`.
  struct Open {
    std::size_t members;
    std::size_t keys;
  };
  std::string_view key_of(const Member& m) const { return {keys_.data() + m.key_at, m.key_size}; }
  void put_in_order(const Open& open);

  std::string& out_;
  json::Writer w_;
  std::vector<Open> open_;
  std::vector<Member> members_;
  std::string keys_;
  std::vector<std::size_t> order_;
  std::string sorted_;
};

// A 64-bit hash of what a `TextOut` would write (a time stamp by its reading), without writing it: two
// writings of the same values give the same hash; writings that differ in one number, flag or time stamp
// always give different ones (each step is one-to-one in both the hash so far and the word it takes in),
// any other difference all but always.
class HashOut final : public Out {
 public:
  explicit HashOut(const clock::Clock& clock = clock::system_clock());

  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view k) override;
  void null() override;
  void boolean(bool b) override;
  void unsigned_int(std::uint64_t u) override;
  void signed_int(std::int64_t i) override;
  void string(std::string_view s) override;
  // The reading itself: the zone's offset its text carries is no part of the state.
  void local_time(clock::LocalTime local) override;

  std::uint64_t hash() const { return h_; }

 private:
  void put(std::uint64_t word);
  void bytes(std::uint64_t tag, std::string_view s);

  std::uint64_t h_ = 0;
};

// An in-memory value (objects sorted by key bytes); `take()` hands over the one value written.
class ValueOut final : public Out {
 public:
  explicit ValueOut(const clock::Clock& clock = clock::system_clock());

  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view k) override;
  void null() override;
  void boolean(bool b) override;
  void unsigned_int(std::uint64_t u) override;
  void signed_int(std::int64_t i) override;
  void string(std::string_view s) override;

  nlohmann::json take();

 private:
  json::ValueBuilder b_;
};

// ---- time stamps -------------------------------------------------------------------------------------

// The local zone's UTC offset at the instant whose local reading is `local`; of a reading that exists
// twice (the hour repeated when clocks go back), the later instant's.
std::chrono::seconds local_offset(const clock::Clock& clock, clock::LocalTime local);

// 2025-03-07T14:05:09.250+01:00 from the local reading and its offset; a zero offset gives "Z" unless
// `zero_as_z` is false (then +00:00).
std::string time_stamp_text(clock::LocalTime local, std::chrono::seconds offset, bool zero_as_z = true);

// The machine's current local date and time with its offset, +00:00 for UTC.
std::string server_time_text(const clock::Clock& clock);

void time_stamp(Out& out, clock::LocalTime local);
void time_stamp(Out& out, const std::optional<clock::LocalTime>& local);

// ---- scalars -----------------------------------------------------------------------------------------

inline void write(Out& out, bool b) {
  out.boolean(b);
}

template <class T>
requires(std::unsigned_integral<T> && !std::same_as<T, bool>) void write(Out& out, T u) {
  out.unsigned_int(u);
}

template <std::signed_integral T>
void write(Out& out, T i) {
  out.signed_int(i);
}

inline void write(Out& out, std::string_view s) {
  out.string(s);
}
inline void write(Out& out, const std::string& s) {
  out.string(s);
}
inline void write(Out& out, const char* s) {
  out.string(s);
}

inline void write(Out& out, clock::LocalTime t) {
  time_stamp(out, t);
}

// {"secs": whole seconds, "nanos": the rest}; a negative duration is written as zero.
void duration(Out& out, clock::Nanos d);
inline void write(Out& out, clock::Nanos d) {
  duration(out, d);
}

// ---- enumerations ------------------------------------------------------------------------------------

// The variant's name from the one name table; a number outside the table gives the catch-all variant's
// name, or null when the enumeration has none.
void enum_name(Out& out, const gamestate::EnumInfo& info, std::int64_t number);

template <gamestate::GameEnum E>
void name(Out& out, E e) {
  enum_name(out, gamestate::info_of<E>(), static_cast<std::int64_t>(e));
}

template <gamestate::GameEnum E>
void write(Out& out, E e) {
  name(out, e);
}

// The name as a map key (the same text as `name`).
std::string_view enum_key(const gamestate::EnumInfo& info, std::int64_t number);

template <gamestate::GameEnum E>
std::string_view key_name(E e) {
  return enum_key(gamestate::info_of<E>(), static_cast<std::int64_t>(e));
}

// Externally tagged: a variant without data is its name; one with data is {"Name": data}. Write the
// data between `begin_tagged` and `end_tagged`.
inline void tag(Out& out, std::string_view variant) {
  out.string(variant);
}
inline void begin_tagged(Out& out, std::string_view variant) {
  out.begin_object();
  out.key(variant);
}
inline void end_tagged(Out& out) {
  out.end_object();
}

// A kind that may carry an enumeration value: its name, or {"Name": "CarriedName"}.
void data_enum(Out& out, const gamestate::DataKindInfo& kind, std::int32_t value);

template <gamestate::GameDataEnum T>
void write(Out& out, const T& t) {
  data_enum(out, gamestate::kind_info(t), t.value);
}

// ---- containers --------------------------------------------------------------------------------------

template <class T>
void write(Out& out, const std::optional<T>& v);
template <class T, class A>
void write(Out& out, const std::vector<T, A>& v);
template <class T, std::size_t N>
void write(Out& out, const std::array<T, N>& v);
template <class T, class C, class A>
void write(Out& out, const std::set<T, C, A>& v);
template <class K, class V, class C, class A>
void write(Out& out, const std::map<K, V, C, A>& m);
template <class K, class V, class H, class E, class A>
void write(Out& out, const std::unordered_map<K, V, H, E, A>& m);

// A map key's text: digits for an unsigned integer, the variant name for an enumeration, the text itself.
void map_key(Out& out, std::uint64_t k);
inline void map_key(Out& out, std::string_view k) {
  out.key(k);
}
template <gamestate::GameEnum E>
void map_key(Out& out, E e) {
  out.key(key_name(e));
}

// Null when absent.
template <class T>
void write(Out& out, const std::optional<T>& v) {
  if (v)
    write(out, *v);
  else
    out.null();
}

template <class R>
void list(Out& out, const R& range) {
  out.begin_array();
  for (const auto& e : range)
    write(out, e);
  out.end_array();
}

template <class T, class A>
void write(Out& out, const std::vector<T, A>& v) {
  list(out, v);
}
template <class T, std::size_t N>
void write(Out& out, const std::array<T, N>& v) {
  list(out, v);
}
// Sets are lists in their own order.
template <class T, class C, class A>
void write(Out& out, const std::set<T, C, A>& v) {
  list(out, v);
}

template <class M>
void map(Out& out, const M& m) {
  out.begin_object();
  for (const auto& [k, v] : m) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(k)>, std::string>)
      map_key(out, std::string_view(k));
    else
      map_key(out, k);
    write(out, v);
  }
  out.end_object();
}

template <class K, class V, class C, class A>
void write(Out& out, const std::map<K, V, C, A>& m) {
  map(out, m);
}
template <class K, class V, class H, class E, class A>
void write(Out& out, const std::unordered_map<K, V, H, E, A>& m) {
  map(out, m);
}

// A fixed row with one place per variant of E, in declaration order: an object keyed by every name.
template <gamestate::GameEnum E, class T, std::size_t N>
void enum_row(Out& out, const std::array<T, N>& row) {
  auto vs = gamestate::variants_of<E>();
  out.begin_object();
  for (std::size_t i = 0; i < N && i < vs.size(); ++i) {
    out.key(vs[i].name);
    write(out, row[i]);
  }
  out.end_object();
}

// A map that holds one entry per variant of E: every variant's name in declaration order, and a default
// value for an entry the map lacks, so no key is ever missing.
template <gamestate::GameEnum E, class V, class C, class A>
void variant_map(Out& out, const std::map<E, V, C, A>& m) {
  out.begin_object();
  for (const gamestate::EnumVariant& variant : gamestate::variants_of<E>()) {
    out.key(variant.name);
    auto it = m.find(static_cast<E>(variant.number));
    if (it != m.end())
      write(out, it->second);
    else
      write(out, V{});
  }
  out.end_object();
}

// ---- fields ------------------------------------------------------------------------------------------

template <class T>
void field(Out& out, std::string_view k, const T& v) {
  out.key(k);
  write(out, v);
}

// ---- shared shapes -----------------------------------------------------------------------------------

// The three maps that open the fortress and the underworld record: its buildings, its units and what
// they produce (under `production_key`), each by kind.
template <class Site, class Production>
void site_maps(Out& out, const Site& site, std::string_view production_key, const Production& production) {
  out.key("buildings");
  variant_map(out, site.buildings);
  out.key("units");
  variant_map(out, site.units);
  out.key(production_key);
  variant_map(out, production);
}

// A building of the fortress or of the underworld: its level and what its next upgrade costs.
template <class Building>
void write_building(Out& out, const Building& value) {
  out.begin_object();
  field(out, "level", value.level);
  field(out, "upgrade_cost", value.upgrade_cost);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
