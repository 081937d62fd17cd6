#include "core/gamestate_json/out.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace korva_sf_core::gamestate_json {

// ---- TextOut -----------------------------------------------------------------------------------------

TextOut::TextOut(std::string& buffer, const clock::Clock& clock) : Out(clock), w_(buffer) {}

void TextOut::begin_object() {
  w_.begin_object();
}
void TextOut::end_object() {
  w_.end_object();
}
void TextOut::begin_array() {
  w_.begin_array();
}
void TextOut::end_array() {
  w_.end_array();
}
void TextOut::key(std::string_view k) {
  w_.key(k);
}
void TextOut::null() {
  w_.null();
}
void TextOut::boolean(bool b) {
  w_.boolean(b);
}
void TextOut::unsigned_int(std::uint64_t u) {
  w_.unsigned_int(u);
}
void TextOut::signed_int(std::int64_t i) {
  w_.signed_int(i);
}
void TextOut::string(std::string_view s) {
  w_.string(s);
}

// ---- SortedTextOut -----------------------------------------------------------------------------------

SortedTextOut::SortedTextOut(std::string& buffer, const clock::Clock& clock)
    : Out(clock), out_(buffer), w_(buffer) {}

void SortedTextOut::begin_object() {
  w_.begin_object();
  open_.push_back(Open{members_.size(), keys_.size()});
}

void SortedTextOut::end_object() {
  const Open open = open_.back();
  open_.pop_back();
  if (members_.size() - open.members > 1) put_in_order(open);
  members_.resize(open.members);
  keys_.resize(open.keys);
  w_.end_object();
}

// The open object's members, as written from its first member's place to the buffer's end, rewritten in
// key order; of a key given twice only the last stays.
void SortedTextOut::put_in_order(const Open& open) {
  const std::size_t first = open.members;
  const std::size_t count = members_.size() - first;
  bool in_order = true;
  for (std::size_t i = first + 1; i < members_.size() && in_order; ++i)
    in_order = key_of(members_[i - 1]) < key_of(members_[i]);
  if (in_order) return;
  order_.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    order_[i] = first + i;
  std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
    const int c = key_of(members_[a]).compare(key_of(members_[b]));
    return c < 0 || (c == 0 && a < b);
  });
  const std::size_t begin = members_[first].at;
  const std::size_t end = out_.size();
  sorted_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t m = order_[i];
    if (i + 1 < count && key_of(members_[m]) == key_of(members_[order_[i + 1]])) continue;
    std::size_t from = members_[m].at;
    const std::size_t to = m + 1 < members_.size() ? members_[m + 1].at : end;
    if (m != first) ++from;  // its separating comma
    if (!sorted_.empty()) sorted_ += ',';
    sorted_.append(out_, from, to - from);
  }
  out_.resize(begin);
  out_ += sorted_;
}

void SortedTextOut::begin_array() {
  w_.begin_array();
}
void SortedTextOut::end_array() {
  w_.end_array();
}
void SortedTextOut::key(std::string_view k) {
  members_.push_back(Member{keys_.size(), k.size(), out_.size()});
  keys_ += k;
  w_.key(k);
}
void SortedTextOut::null() {
  w_.null();
}
void SortedTextOut::boolean(bool b) {
  w_.boolean(b);
}
void SortedTextOut::unsigned_int(std::uint64_t u) {
  w_.unsigned_int(u);
}
void SortedTextOut::signed_int(std::int64_t i) {
  w_.signed_int(i);
}
void SortedTextOut::string(std::string_view s) {
  w_.string(s);
}

// ---- HashOut -----------------------------------------------------------------------------------------

namespace {

// What each kind of step puts first, so that the same words in another shape hash differently.
enum Tag : std::uint64_t {
  kBeginObject = 1,
  kEndObject,
  kBeginArray,
  kEndArray,
  kKey,
  kNull,
  kFalse,
  kTrue,
  kUnsigned,
  kSigned,
  kString,
  kLocalTime,
};

}  // namespace

HashOut::HashOut(const clock::Clock& clock) : Out(clock) {}

// An xor, a multiplication by an odd number and an xor-shift: each undoes, so a different word or a
// different hash before it always gives a different hash after it.
void HashOut::put(std::uint64_t word) {
  h_ = (h_ ^ word) * 0xbf58476d1ce4e5b9u;
  h_ ^= h_ >> 31;
}

// The tag with the length, then the bytes: eight at a time, the last word the last eight bytes (the
// length tells where they overlap); a shorter text in one word, from loads that cover all its bytes.
void HashOut::bytes(std::uint64_t tag, std::string_view s) {
  const std::size_t n = s.size();
  const char* p = s.data();
  put(tag | (static_cast<std::uint64_t>(n) << 8));
  if (n >= 8) {
    std::uint64_t w;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&w, p + i, 8);
      put(w);
    }
    std::memcpy(&w, p + n - 8, 8);
    put(w);
  } else if (n >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    put(first | (static_cast<std::uint64_t>(last) << 32));
  } else if (n > 0) {
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]));
    };
    put(byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16));
  }
}

void HashOut::begin_object() {
  put(kBeginObject);
}
void HashOut::end_object() {
  put(kEndObject);
}
void HashOut::begin_array() {
  put(kBeginArray);
}
void HashOut::end_array() {
  put(kEndArray);
}
void HashOut::key(std::string_view k) {
  bytes(kKey, k);
}
void HashOut::null() {
  put(kNull);
}
void HashOut::boolean(bool b) {
  put(b ? kTrue : kFalse);
}
void HashOut::unsigned_int(std::uint64_t u) {
  put(kUnsigned);
  put(u);
}
void HashOut::signed_int(std::int64_t i) {
  // A non-negative number is written the same either way.
  if (i >= 0) return unsigned_int(static_cast<std::uint64_t>(i));
  put(kSigned);
  put(static_cast<std::uint64_t>(i));
}
void HashOut::string(std::string_view s) {
  bytes(kString, s);
}
void HashOut::local_time(clock::LocalTime local) {
  put(kLocalTime);
  put(static_cast<std::uint64_t>(local.time_since_epoch().count()));
}

// ---- ValueOut ----------------------------------------------------------------------------------------

ValueOut::ValueOut(const clock::Clock& clock) : Out(clock) {}

void ValueOut::begin_object() {
  b_.begin_object();
}
void ValueOut::end_object() {
  b_.end_object();
}
void ValueOut::begin_array() {
  b_.begin_array();
}
void ValueOut::end_array() {
  b_.end_array();
}
void ValueOut::key(std::string_view k) {
  b_.key(k);
}
void ValueOut::null() {
  b_.null();
}
void ValueOut::boolean(bool b) {
  b_.boolean(b);
}
void ValueOut::unsigned_int(std::uint64_t u) {
  b_.unsigned_int(u);
}
void ValueOut::signed_int(std::int64_t i) {
  b_.signed_int(i);
}
void ValueOut::string(std::string_view s) {
  b_.string(s);
}

nlohmann::json ValueOut::take() {
  return b_.take();
}

// ---- time stamps -------------------------------------------------------------------------------------

namespace {

std::chrono::seconds offset_at(const clock::Clock& clock, clock::UtcTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.to_local(t).time_since_epoch() -
                                                          t.time_since_epoch());
}

}  // namespace

std::chrono::seconds local_offset(const clock::Clock& clock, clock::LocalTime local) {
  // The reading names the instant reading - o for each offset o the zone has at that instant; the zone's
  // offsets a day either side and at the reading taken as UTC are the candidates. A reading that exists
  // twice (the hour repeated when clocks go back) is the later instant: the smaller offset.
  using std::chrono::hours;
  const clock::UtcTime guess(local.time_since_epoch());
  std::optional<std::chrono::seconds> best;
  for (const clock::UtcTime probe : {guess - hours(24), guess, guess + hours(24)}) {
    const std::chrono::seconds o = offset_at(clock, probe);
    if (offset_at(clock, guess - o) == o && (!best || o < *best)) best = o;
  }
  if (best) return *best;
  // A skipped reading names no instant: the two-step guess stands.
  return offset_at(clock, guess - offset_at(clock, guess));
}

namespace {

// `v` in decimal with at least `width` digits (leading zeros).
char* put_digits(char* p, std::uint64_t v, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i)
    *p++ = '0';
  while (n > 0)
    *p++ = digits[--n];
  return p;
}

}  // namespace

std::string time_stamp_text(clock::LocalTime local, std::chrono::seconds offset, bool zero_as_z) {
  using namespace std::chrono;
  auto day = floor<days>(local);
  year_month_day ymd{day};
  auto secs = floor<seconds>(local);
  hh_mm_ss<seconds> hms{secs - day};
  auto sub = static_cast<std::uint32_t>((local - secs).count());

  // Written digit by digit: a dump writes many stamps, and a formatting library's parse of its pattern
  // cost more than the rest of a stamp.
  char buf[96];
  char* p = buf;
  const int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) *p++ = year < 0 ? '-' : '+';
  p = put_digits(p, static_cast<std::uint64_t>(std::abs(year)), 4);
  *p++ = '-';
  p = put_digits(p, static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  p = put_digits(p, static_cast<unsigned>(ymd.day()), 2);
  *p++ = 'T';
  p = put_digits(p, static_cast<std::uint64_t>(hms.hours().count()), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<std::uint64_t>(hms.minutes().count()), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<std::uint64_t>(hms.seconds().count()), 2);
  if (sub != 0) {
    *p++ = '.';
    if (sub % 1'000'000 == 0)
      p = put_digits(p, sub / 1'000'000, 3);
    else if (sub % 1'000 == 0)
      p = put_digits(p, sub / 1'000, 6);
    else
      p = put_digits(p, sub, 9);
  }
  if (offset.count() == 0 && zero_as_z) {
    *p++ = 'Z';
  } else {
    const auto minutes = static_cast<std::uint64_t>((std::llabs(offset.count()) + 30) / 60);
    *p++ = offset.count() < 0 ? '-' : '+';
    p = put_digits(p, minutes / 60, 2);
    *p++ = ':';
    p = put_digits(p, minutes % 60, 2);
  }
  return std::string(buf, p);
}

std::string server_time_text(const clock::Clock& clock) {
  clock::UtcTime now = clock.utc();
  clock::LocalTime local = clock.to_local(now);
  auto offset =
      std::chrono::duration_cast<std::chrono::seconds>(local.time_since_epoch() - now.time_since_epoch());
  return time_stamp_text(local, offset, false);
}

void Out::local_time(clock::LocalTime local) {
  string(time_stamp_text(local, local_offset(clock(), local)));
}

void time_stamp(Out& out, clock::LocalTime local) {
  out.local_time(local);
}

void time_stamp(Out& out, const std::optional<clock::LocalTime>& local) {
  if (local)
    time_stamp(out, *local);
  else
    out.null();
}

void duration(Out& out, clock::Nanos d) {
  auto ns = d.count() < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(d.count());
  out.begin_object();
  out.key("secs");
  out.unsigned_int(ns / 1'000'000'000);
  out.key("nanos");
  out.unsigned_int(ns % 1'000'000'000);
  out.end_object();
}

// ---- enumerations and map keys -----------------------------------------------------------------------

std::string_view enum_key(const gamestate::EnumInfo& info, std::int64_t number) {
  auto pos = info.position_of(number);
  if (!pos) {
    if (info.catch_all < 0) return {};
    pos = static_cast<std::size_t>(info.catch_all);
  }
  return info.variants[*pos].name;
}

void enum_name(Out& out, const gamestate::EnumInfo& info, std::int64_t number) {
  std::string_view n = enum_key(info, number);
  if (n.empty())
    out.null();
  else
    out.string(n);
}

void data_enum(Out& out, const gamestate::DataKindInfo& kind, std::int32_t value) {
  if (kind.carries == nullptr) {
    tag(out, kind.name);
    return;
  }
  begin_tagged(out, kind.name);
  enum_name(out, kind.carries(), value);
  end_tagged(out);
}

void map_key(Out& out, std::uint64_t k) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, k);
  out.key(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

}  // namespace korva_sf_core::gamestate_json
