/*
 * Turns the learned record into JSON and back, and looks after the one copy of it that the process
 * shares. Parsing runs from `from_json` through `read_record`, which picks each field by its index
 * and hands it to `read_field` and then `read_four`. The name table, the null table, the reader,
 * the writer and `add` are all expanded from one macro list, so they agree on the field order. The
 * shared copy is guarded by its own mutex: `learned_locked` fills it on first use, and
 * `take_up_locked` later merges in a file that could not be read at first.
 */
#include "app/bot/dungeons/legendary_dungeon/learned.h"

#include <type_traits>

#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/json/reader.h"
#include "core/json/writer.h"

namespace korva_sf_lib::bot::legendary_dungeon {
namespace {

namespace json = korva_sf_core::json;
using json::Parsed;
using json::Reader;

constexpr std::string_view kFileName = "ld_rechner.json";
constexpr std::string_view kRecord = "struct Gelernt";
constexpr std::string_view kFour = "an array of length 4";

// Index n means the same field here, in `kNullable` and in `read_field`: 0 is `kampf_n`, 6 is
// `flucht_schaden_summe`.
constexpr std::string_view kFieldNames[] = {
#define KORVA_GELERNT_NAME(name, Type, nullable) #name,
    KORVA_GELERNT_FIELDS(KORVA_GELERNT_NAME)
#undef KORVA_GELERNT_NAME
};
constexpr std::size_t kFieldCount = std::size(kFieldNames);
constexpr bool kNullable[] = {
#define KORVA_GELERNT_NULLABLE(name, Type, nullable) nullable,
    KORVA_GELERNT_FIELDS(KORVA_GELERNT_NULLABLE)
#undef KORVA_GELERNT_NULLABLE
};

// The outer `Parsed` carries a parse error; the inner optional is empty only for a null that
// `nullable` allowed.
template <class T>
Parsed<std::optional<std::array<T, 4>>> read_four(Reader& r, bool nullable) {
  // Null has to be tried before the array is opened. For a field that is not nullable it reaches
  // `begin_array`, which reports it as a wrong type.
  if (nullable) {
    auto null = r.take_null();
    if (!null) return json::fail_with(std::move(null).error());
    if (*null) return std::nullopt;
  }
  if (auto b = r.begin_array(kFour); !b) return json::fail_with(std::move(b).error());
  std::array<T, 4> slots{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto more = r.next_element();
    if (!more) return json::fail_with(std::move(more).error());
    // `i` counts the elements already read, so `[1, 2, 3]` stops at i = 3 with "invalid length 3".
    if (!*more) return json::fail_with(r.error_here(json::invalid_length(i, kFour)));
    if constexpr (std::is_same_v<T, std::uint32_t>) {
      auto v = r.read_unsigned(json::kU32);
      if (!v) return json::fail_with(std::move(v).error());
      slots[i] = static_cast<std::uint32_t>(*v);
    } else {
      auto v = r.read_float();
      if (!v) return json::fail_with(std::move(v).error());
      slots[i] = *v;
    }
  }
  // The loop takes exactly four elements; a fifth one makes this call fail.
  if (auto e = r.end_array(); !e) return json::fail_with(std::move(e).error());
  return slots;
}

template <class T>
Parsed<void> read_into(Reader& r, std::array<T, 4>& out, bool nullable) {
  auto slots = read_four<T>(r, nullable);
  if (!slots) return json::fail_with(std::move(slots).error());
  // A null turns into four zeros here, so the record cannot tell it from an array of zeros, and
  // `to_json` writes the zeros.
  out = slots->value_or(std::array<T, 4>{});
  return {};
}

// The macro expands to one `if` per field, with `index` counting up until it meets `field`: for 2
// the first two tests fail and the third reads `boss_n`. An index past the list reads nothing and
// still succeeds, so callers must stay below `kFieldCount`.
Parsed<void> read_field(Reader& r, std::size_t field, Gelernt& g) {
  std::size_t index = 0;
#define KORVA_GELERNT_READ(name, Type, nullable) \
  if (field == index++) return read_into(r, g.name, nullable);
  KORVA_GELERNT_FIELDS(KORVA_GELERNT_READ)
#undef KORVA_GELERNT_READ
  return {};
}

Parsed<Gelernt> read_record(Reader& r) {
  auto form = r.begin_record(kRecord);
  if (!form) return json::fail_with(std::move(form).error());
  Gelernt g;
  if (*form == Reader::Container::Array) {
    // In the array form the position alone names the field, so a nullable field must still hold
    // its place with null. `[[1,2,3,4]]` ends at n = 1 and is reported as length 1.
    for (std::size_t n = 0; n < kFieldCount; ++n) {
      auto more = r.next_element();
      if (!more) return json::fail_with(std::move(more).error());
      if (!*more)
        return json::fail_with(
            r.error_here(json::invalid_length(n, json::with_elements(kRecord, kFieldCount))));
      if (auto f = read_field(r, n, g); !f) return json::fail_with(std::move(f).error());
    }
    if (auto e = r.end_array(); !e) return json::fail_with(std::move(e).error());
    return g;
  }
  bool seen[kFieldCount] = {};
  while (true) {
    auto key = r.next_key();
    if (!key) return json::fail_with(std::move(key).error());
    if (!*key) break;
    // An unknown key leaves `field` equal to `kFieldCount`, which is why the lookups in `seen`
    // check the range first.
    std::size_t field = 0;
    while (field < kFieldCount && kFieldNames[field] != **key)
      ++field;
    if (field < kFieldCount && seen[field])
      return json::fail_with(r.error_here(json::duplicate_field(kFieldNames[field])));
    if (auto c = r.colon(); !c) return json::fail_with(std::move(c).error());
    // The value of an unknown key must still be consumed, or the next `next_key` would start in
    // the middle of it.
    if (field == kFieldCount) {
      if (auto s = r.skip_value(); !s) return json::fail_with(std::move(s).error());
      continue;
    }
    seen[field] = true;
    if (auto f = read_field(r, field, g); !f) return json::fail_with(std::move(f).error());
  }
  if (auto e = r.end_object(); !e) return json::fail_with(std::move(e).error());
  // Missing fields can only be told once the object has ended. A missing nullable field keeps the
  // zeros `g` started with.
  for (std::size_t f = 0; f < kFieldCount; ++f)
    if (!seen[f] && !kNullable[f]) return json::fail_with(r.error_here(json::missing_field(kFieldNames[f])));
  return g;
}

}  // namespace

Parsed<Gelernt> Gelernt::from_json(std::string_view text) {
  Reader r(text);
  auto g = read_record(r);
  if (!g) return g;
  // Without this, text after a complete record would go unnoticed.
  if (auto f = r.finish(); !f) return json::fail_with(std::move(f).error());
  return g;
}

Parsed<Counts> Gelernt::read_counts(Reader& r) {
  auto v = read_four<std::uint32_t>(r, false);
  if (!v) return json::fail_with(std::move(v).error());
  // The first dereference takes the parsed value, the second the optional, which is filled because
  // null was not allowed.
  return **v;
}

Parsed<Sums> Gelernt::read_sums(Reader& r) {
  auto v = read_four<double>(r, false);
  if (!v) return json::fail_with(std::move(v).error());
  return **v;
}

Parsed<std::optional<Counts>> Gelernt::read_optional_counts(Reader& r) {
  return read_four<std::uint32_t>(r, true);
}

Parsed<std::optional<Sums>> Gelernt::read_optional_sums(Reader& r) {
  return read_four<double>(r, true);
}

void Gelernt::write_counts(json::Writer& w, std::string_view key, const Counts& slots) {
  w.key(key).begin_array();
  for (std::uint32_t n : slots)
    w.unsigned_int(n);
  w.end_array();
}

void Gelernt::write_sums(json::Writer& w, std::string_view key, const Sums& slots) {
  w.key(key).begin_array();
  for (double x : slots)
    w.floating(x);
  w.end_array();
}

std::string Gelernt::to_json() const {
  std::string out;
  json::Writer w(out, json::Style::Pretty);
  w.begin_object();
  // The overloads choose the writer by the field's array type, so the macro line below is the same
  // for counts and sums.
  struct Slots {
    json::Writer& w;
    void operator()(std::string_view key, const Counts& c) const { write_counts(w, key, c); }
    void operator()(std::string_view key, const Sums& s) const { write_sums(w, key, s); }
  } slots{w};
#define KORVA_GELERNT_WRITE(name, Type, nullable) slots(#name, name);
  KORVA_GELERNT_FIELDS(KORVA_GELERNT_WRITE)
#undef KORVA_GELERNT_WRITE
  w.end_object();
  return out;
}

std::optional<std::filesystem::path> rechner_path() {
  return store::data_path(kFileName);
}

LearnedStats& learned_stats() {
  static LearnedStats s;
  return s;
}

const Gelernt& learned_locked(LearnedStats& learned) {
  if (learned.read) return learned.stats;
  // Set before any return, so a missing path or a failed read is not tried again on later calls.
  learned.read = true;
  learned.stats = Gelernt{};
  auto path = rechner_path();
  if (!path) return learned.stats;
  // A record: while the file cannot be read, what is learned goes on in memory and joins the file once it
  // reads.
  learned.file.emplace(store::Kind::Record, std::move(*path));
  if (auto found = learned.file->look(&Gelernt::from_json); found.value) learned.stats = *found.value;
  return learned.stats;
}

// Adds slot by slot: a stored `kampf_n` of {5, 2, 0, 0} and {1, 0, 0, 0} learned meanwhile give
// {6, 2, 0, 0}. The content is moved out of `again`, so callers should not use its value
// afterwards.
void take_up_locked(LearnedStats& learned, store::Found<Gelernt>& again) {
  if (!learned.file || !learned.file->take_up(again) || !again.value) return;
  Gelernt stored = std::move(*again.value);
  stored.add(learned.stats);
  learned.stats = stored;
}

std::optional<std::string> learned_cannot_read_now() {
  auto& learned = learned_stats();
  store::StoreFile* file = nullptr;
  {
    std::lock_guard lock(learned.mu);
    (void)learned_locked(learned);
    if (!learned.file || learned.file->readable_now()) return std::nullopt;
    file = &*learned.file;
  }
  // The mutex is free during this read, so other users of the copy need not wait for it.
  auto again = file->read_again(&Gelernt::from_json);
  std::lock_guard lock(learned.mu);
  if (again.not_now) return file->cannot_read_now(file->path().string());
  take_up_locked(learned, again);
  return std::nullopt;
}

void Gelernt::add(const Gelernt& more) {
#define KORVA_GELERNT_ADD(name, Type, nullable) \
  for (std::size_t i = 0; i < name.size(); ++i) \
    name[i] += more.name[i];
  KORVA_GELERNT_FIELDS(KORVA_GELERNT_ADD)
#undef KORVA_GELERNT_ADD
}

void reset_learned_for_tests() {
  auto& s = learned_stats();
  std::lock_guard lock(s.mu);
  // Makes the next `learned_locked` work out the path anew and read the file again.
  s.read = false;
  s.file.reset();
  s.stats = Gelernt{};
}

}  // namespace korva_sf_lib::bot::legendary_dungeon
