#include "app/records/battle_history.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <concepts>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/records/journal.h"
#include "app/records/marked_mutex.h"
#include "app/records/record_thread.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/log.h"
#include "core/gamestate/game_state.h"
#include "core/json/errors.h"
#include "core/json/forms.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace korva_sf_lib::battle_history {
namespace {

namespace json = korva_sf_core::json;
using json::BufferedValue;
using json::Parsed;
constexpr korva_sf_core::log::Target kLog("korva_sf_lib::battle_history");
constexpr std::size_t kKeep = 400;

struct KindRow {
  std::string_view name, text;
};
constexpr std::array<KindRow, kBattleKindCount> kKinds = {{
    {"Arena", "arena"},
    {"Scrapbook", "scrapbook"},
    {"Dungeon", "dungeon"},
    {"Tower", "tower"},
    {"PetArena", "pet_arena"},
    {"PetDungeon", "pet_dungeon"},
    {"GuildRaid", "guild_raid"},
    {"GuildBattle", "guild_battle"},
    {"GuildPortal", "guild_portal"},
    {"Hydra", "hydra"},
    {"Underworld", "underworld"},
    {"Fortress", "fortress"},
    {"Hellevator", "hellevator"},
    {"LegendaryDungeon", "legendary_dungeon"},
    {"Expedition", "expedition"},
    {"Quest", "quest"},
    {"WorldBoss", "world_boss"},
    {"Other", "other"},
}};

constexpr std::array<std::string_view, 12> kPortraitFields = {
    "gender", "hair_color", "hair", "mouth", "brows", "eyes",
    "beards", "nose",       "ears", "extra", "horns", "special_portrait"};

constexpr std::array<std::string_view, 19> kFields = {
    "id",          "timestamp",   "kind",       "source",          "is_player", "enemy_name", "won",
    "enemy_level", "enemy_class", "enemy_race", "enemy_portrait",  "xp",        "gold",       "silver",
    "honor",       "mushrooms",   "items",      "scrapbook_items", "note"};
constexpr std::size_t kRequired = 7;

// The eleven 8-bit members after the gender (index 0), in the order of kPortraitFields.
std::uint8_t* portrait_slot(PortraitDto& p, std::size_t i) {
  std::uint8_t* slots[] = {&p.hair_color, &p.hair, &p.mouth, &p.brows, &p.eyes,
                           &p.beards,     &p.nose, &p.ears,  &p.extra, &p.horns};
  return slots[i - 1];
}
// The stored form keeps the gender as its 8-bit game number.
std::uint8_t portrait_value(const PortraitDto& p, std::size_t i) {
  if (i == 0) return static_cast<std::uint8_t>(p.gender);
  return *portrait_slot(const_cast<PortraitDto&>(p), i);
}

// ---- decoding

Parsed<void> read_portrait_field(const BufferedValue& v, PortraitDto& p, std::size_t i) {
  if (i == 11) {
    auto s = json::read_signed(v, json::kI64);
    if (!s) return json::fail_with(s.error());
    p.special_portrait = *s;
  } else {
    auto u = json::read_unsigned(v, json::kU8);
    if (!u) return json::fail_with(u.error());
    if (i == 0)
      p.gender = static_cast<korva_sf_core::gamestate::Gender>(*u);
    else
      *portrait_slot(p, i) = static_cast<std::uint8_t>(*u);
  }
  return {};
}

Parsed<PortraitDto> read_portrait(const BufferedValue& v) {
  PortraitDto p;
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() != 12)
      return json::fail_with(json::invalid_length(a.size(), json::with_elements("struct PortraitDto", 12)));
    for (std::size_t i = 0; i < 12; ++i)
      if (auto e = read_portrait_field(a[i], p, i); !e) return json::fail_with(e.error());
    return p;
  }
  if (!v.is_object()) return json::fail_with(json::invalid_type(json::unexpected(v), "struct PortraitDto"));
  std::array<bool, 12> seen{};
  for (const auto& m : v.as_object()) {
    auto it = std::find(kPortraitFields.begin(), kPortraitFields.end(), m.key);
    if (it == kPortraitFields.end()) continue;
    auto i = static_cast<std::size_t>(it - kPortraitFields.begin());
    if (seen[i]) return json::fail_with(json::duplicate_field(m.key));
    seen[i] = true;
    if (auto e = read_portrait_field(m.value, p, i); !e) return json::fail_with(e.error());
  }
  for (std::size_t i = 0; i < 12; ++i)
    if (!seen[i]) return json::fail_with(json::missing_field(kPortraitFields[i]));
  return p;
}

Parsed<BattleKind> read_kind(const BufferedValue& v) {
  std::array<std::string_view, kBattleKindCount> texts;
  for (std::size_t i = 0; i < kBattleKindCount; ++i)
    texts[i] = kKinds[i].text;
  const std::string* text = nullptr;
  if (v.is_string()) {
    text = &v.as_string();
  } else if (v.is_object() && v.as_object().size() == 1 && v.as_object()[0].value.is_null()) {
    text = &v.as_object()[0].key;
  } else {
    return json::fail_with(json::invalid_type(json::unexpected(v), "enum BattleKind"));
  }
  if (auto k = kind_from_text(*text)) return *k;
  return json::fail_with(json::unknown_variant(*text, texts));
}

template <class T>
Parsed<void> read_int_into(const BufferedValue& v, const json::IntForm& form, T& out) {
  if (form.min < 0) {
    auto s = json::read_signed(v, form);
    if (!s) return json::fail_with(s.error());
    out = static_cast<T>(*s);
  } else {
    auto u = json::read_unsigned(v, form);
    if (!u) return json::fail_with(u.error());
    out = static_cast<T>(*u);
  }
  return {};
}

template <class T>
Parsed<void> read_opt_int(const BufferedValue& v, const json::IntForm& form, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T t{};
  if (auto e = read_int_into(v, form, t); !e) return e;
  out = t;
  return {};
}

Parsed<void> read_text_into(const BufferedValue& v, std::string& out) {
  auto s = json::read_string(v);
  if (!s) return json::fail_with(s.error());
  out = std::move(*s);
  return {};
}

Parsed<void> read_opt_text(const BufferedValue& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::string s;
  if (auto e = read_text_into(v, s); !e) return e;
  out = std::move(s);
  return {};
}

Parsed<void> read_bool_into(const BufferedValue& v, bool& out) {
  auto b = json::read_bool(v);
  if (!b) return json::fail_with(b.error());
  out = *b;
  return {};
}

Parsed<void> read_field(const BufferedValue& v, std::size_t i, BattleRecord& r) {
  switch (i) {
    case 0:
      return read_int_into(v, json::kU64, r.id);
    case 1: {
      auto s = json::read_string(v, "an RFC 3339 date-time");
      if (!s) return json::fail_with(s.error());
      auto t = store::parse_rfc3339(*s);
      if (!t) return json::fail_with(json::invalid_value(json::Unexpected::str(*s), "an RFC 3339 date-time"));
      r.timestamp = *t;
      return {};
    }
    case 2: {
      auto k = read_kind(v);
      if (!k) return json::fail_with(k.error());
      r.kind = *k;
      return {};
    }
    case 3:
      return read_text_into(v, r.source);
    case 4:
      return read_bool_into(v, r.is_player);
    case 5:
      return read_text_into(v, r.enemy_name);
    case 6:
      return read_bool_into(v, r.won);
    case 7:
      return read_opt_int(v, json::kU16, r.enemy_level);
    case 8:
      return read_opt_text(v, r.enemy_class);
    case 9:
      return read_opt_text(v, r.enemy_race);
    case 10: {
      if (v.is_null()) {
        r.enemy_portrait.reset();
        return {};
      }
      auto p = read_portrait(v);
      if (!p) return json::fail_with(p.error());
      r.enemy_portrait = *p;
      return {};
    }
    case 11:
      return read_opt_int(v, json::kI64, r.xp);
    case 12:
      return read_opt_int(v, json::kI64, r.gold);
    case 13:
      return read_opt_int(v, json::kI64, r.silver);
    case 14:
      return read_opt_int(v, json::kI32, r.honor);
    case 15:
      return read_opt_int(v, json::kI32, r.mushrooms);
    case 16: {
      if (!v.is_array()) return json::fail_with(json::invalid_type(json::unexpected(v), "a sequence"));
      r.items.clear();
      for (const auto& e : v.as_array()) {
        auto s = json::read_string(e);
        if (!s) return json::fail_with(s.error());
        r.items.push_back(std::move(*s));
      }
      return {};
    }
    case 17:
      return read_int_into(v, json::kU32, r.scrapbook_items);
    default:
      return read_opt_text(v, r.note);
  }
}

Parsed<BattleRecord> read_record(const BufferedValue& v) {
  BattleRecord r;
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() < kRequired || a.size() > kFields.size())
      return json::fail_with(json::invalid_length(a.size(), json::with_elements("struct BattleRecord", 19)));
    for (std::size_t i = 0; i < a.size(); ++i)
      if (auto e = read_field(a[i], i, r); !e) return json::fail_with(e.error());
    return r;
  }
  if (!v.is_object()) return json::fail_with(json::invalid_type(json::unexpected(v), "struct BattleRecord"));
  std::array<bool, 19> seen{};
  for (const auto& m : v.as_object()) {
    auto it = std::find(kFields.begin(), kFields.end(), m.key);
    if (it == kFields.end()) continue;
    auto i = static_cast<std::size_t>(it - kFields.begin());
    if (seen[i]) return json::fail_with(json::duplicate_field(m.key));
    seen[i] = true;
    if (auto e = read_field(m.value, i, r); !e) return json::fail_with(e.error());
  }
  for (std::size_t i = 0; i < kRequired; ++i)
    if (!seen[i]) return json::fail_with(json::missing_field(kFields[i]));
  return r;
}

// ---- the store's process-wide state

// A character's list as the cache keeps it: the newest kKeep records, one copy, each record in a block of
// its own, so that the list costs what it holds and dropping the oldest gives its room back. Beside it the
// character's file and its journal, made at the look that filled the entry: a flush appends its new
// records to the journal, a credit the credited record; once the journal has grown to the file's size the
// list is folded into the file (the cut to kKeep made there). An unusable file found at the look goes aside
// at the first write, which is a fold. The flush, the credit and the clear change an entry only under the
// key's g_file_mu (and its list also under g_cache_mu), so under g_file_mu the list may be read without
// g_cache_mu; readers that hold only g_cache_mu copy it. An entry's journal is never replaced. None for a
// name that gets no file, or a list cached without a look until its first write.
// A change is made in memory first, its journal line kept in `unwritten`; the write that follows is made by
// whoever holds the file's write turn (`g_write_turns`), which takes every unwritten line at once: so the
// lines land in the order their changes were made, none twice, while no lock is held across the write.
using List = std::deque<BattleRecord>;
struct Entry {
  List list;
  std::optional<store::Journal> journal;
  // The next write folds: the file went aside unusable, or an append did not land.
  bool fold_due = false;
  // The journal lines of the changes the list took that no write has taken yet, in their order.
  std::vector<std::string> unwritten;
};
MarkedMutex g_cache_mu;
std::map<std::string, Entry> g_cache;
MarkedMutex g_pending_mu;
std::map<std::string, std::vector<BattleRecord>> g_pending;
// Records already handed to the sink whose file could not be read at their flush; under g_pending_mu.
std::map<std::string, std::vector<BattleRecord>> g_held;
// Per character: serialises the changes of the flushes, credits and clears (and the look that fills the
// entry), so a clear is never undone; never held across a write. The characters do not wait for each other.
store::KeyedMutex g_file_mu;
// Per character: the turn of the file's writers.
store::WriteTurns g_write_turns;
std::atomic<std::uint64_t> g_next_id{0};
std::mutex g_sink_mu;
std::optional<BattleSink> g_sink;

// A journal record of a credit: the credited record, which takes the place of the record of its id.
constexpr std::string_view kCredited = "credited ";

std::optional<std::vector<BattleRecord>> decode_file(std::string_view bytes) {
  if (store::invalid_utf8_at(bytes)) return std::nullopt;
  auto decoded = decode_records(bytes);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::optional<BattleRecord> decode_one(std::string_view text) {
  if (store::invalid_utf8_at(text)) return std::nullopt;
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  auto r = read_record(*value);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Keeps the newest kKeep.
void cut(List& list) {
  while (list.size() > kKeep)
    list.pop_front();
}

// Adds records at the end and keeps the newest kKeep.
void append_kept(List& list, std::vector<BattleRecord>&& fresh) {
  for (auto& r : fresh)
    list.push_back(std::move(r));
  cut(list);
}

// The journal's records after the file's list: a new battle joins the end, a credit takes the place of the
// newest record of its id. A record that does not read is left out, as the journal leaves out a torn one.
void apply_journal(List& list, const std::vector<std::string>& records) {
  for (std::string_view text : records) {
    const bool credit = text.starts_with(kCredited);
    if (credit) text.remove_prefix(kCredited.size());
    auto r = decode_one(text);
    if (!r) continue;
    if (!credit) {
      list.push_back(std::move(*r));
      continue;
    }
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (it->id == r->id) {
        *it = std::move(*r);
        break;
      }
  }
  cut(list);
}

// A look at the character's file and journal: its list (empty for no file, an unusable one or one that
// cannot be read now) and the journal as the look left it.
struct Loaded {
  List list;
  std::optional<store::Journal> journal;  // none for a name that gets no file
  bool unusable = false;                  // the file's content: it goes aside at the first write
  bool readable() const { return !journal || journal->readable_now(); }
};

// The list a read of file and journal holds; `unusable` when the file's content cannot be used.
List list_of(const store::Journal::Read& read, bool& unusable) {
  List list;
  unusable = read.file.status == store::ReadStatus::Unreadable;
  if (read.file.status == store::ReadStatus::Ok) {
    if (auto found = decode_file(read.file.bytes))
      list.assign(std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
    else
      unusable = true;
  }
  apply_journal(list, read.records);
  return list;
}

Loaded load_path(const std::filesystem::path& path) {
  Loaded loaded{{}, store::Journal(store::Kind::Record, path), false};
  auto read = loaded.journal->read();
  if (read.not_now) return loaded;
  loaded.list = list_of(read, loaded.unusable);
  if (loaded.unusable) loaded.journal->keep_file_aside();
  return loaded;
}

Loaded load_character(std::string_view url, std::string_view name) {
  if (auto path = file_path(url, name)) return load_path(*path);
  return {};
}

// The character's cache entry, filled by a look on first use. None while nothing may be cached (the file
// cannot be read now, or the cache's lock is broken): `own` then holds the look. Under the key's g_file_mu.
Entry* entry_locked(const std::string& key, std::string_view url, std::string_view name, Loaded& own) {
  if (!g_cache_mu.broken()) {
    MarkedMutex::Guard lock(g_cache_mu);
    if (auto it = g_cache.find(key); it != g_cache.end()) return &it->second;
  }
  own = load_character(url, name);
  if (!own.readable() || g_cache_mu.broken()) return nullptr;
  MarkedMutex::Guard lock(g_cache_mu);
  auto [it, fresh] = g_cache.try_emplace(key);
  if (fresh) it->second = {std::move(own.list), std::move(own.journal), own.unusable};
  return &it->second;
}

// The entry's journal, made for a list cached without a look. Under the key's g_file_mu.
store::Journal& journal_of(Entry& entry, const std::filesystem::path& path) {
  if (!entry.journal) {
    MarkedMutex::Guard lock(g_cache_mu);
    entry.journal.emplace(store::Kind::Record, path);
  }
  return *entry.journal;
}

// A copy of the list, from the cache or else a look that fills it (nothing is cached while the file cannot
// be read now).
std::vector<BattleRecord> records_for(const std::string& key, std::string_view url, std::string_view name,
                                      std::optional<std::string>* failed = nullptr) {
  auto copy = [](const List& list) { return std::vector<BattleRecord>(list.begin(), list.end()); };
  if (!g_cache_mu.broken()) {
    MarkedMutex::Guard lock(g_cache_mu);
    if (auto it = g_cache.find(key); it != g_cache.end()) return copy(it->second.list);
  }
  auto file_lock = g_file_mu.lock(key);
  Loaded own;
  Entry* entry = entry_locked(key, url, name, own);
  if (entry != nullptr) {
    MarkedMutex::Guard lock(g_cache_mu);
    return copy(entry->list);
  }
  if (!own.readable()) {
    if (failed != nullptr) *failed = own.journal->cannot_read_now(own.journal->file_path().string());
    return {};
  }
  return copy(own.list);
}

}  // namespace

std::string_view kind_text(BattleKind kind) {
  return kKinds[static_cast<std::size_t>(kind)].text;
}
std::string_view kind_name(BattleKind kind) {
  return kKinds[static_cast<std::size_t>(kind)].name;
}
std::optional<BattleKind> kind_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kBattleKindCount; ++i)
    if (kKinds[i].text == text) return static_cast<BattleKind>(i);
  return std::nullopt;
}

nlohmann::json to_value(const PortraitDto& p) {
  nlohmann::json v = nlohmann::json::object();
  for (std::size_t i = 0; i < 11; ++i)
    v[std::string(kPortraitFields[i])] = static_cast<std::uint64_t>(portrait_value(p, i));
  v["special_portrait"] = p.special_portrait;
  return v;
}

namespace {

// A count that the file form leaves out when it is zero.
struct OmitZero {
  std::uint32_t n;
};

// The one list of a record's fields, in declaration order; each sink decides how an absent value is
// written (the file and the "battles" line leave it out, the query answer writes null).
template <class Sink>
void record_fields(const BattleRecord& r, Sink& s) {
  s.field("id", r.id);
  s.field("timestamp", store::format_rfc3339(r.timestamp));
  s.field("kind", kind_text(r.kind));
  s.field("source", std::string_view(r.source));
  s.field("is_player", r.is_player);
  s.field("enemy_name", std::string_view(r.enemy_name));
  s.field("won", r.won);
  s.field("enemy_level", r.enemy_level);
  s.field("enemy_class", r.enemy_class);
  s.field("enemy_race", r.enemy_race);
  s.field("enemy_portrait", r.enemy_portrait);
  s.field("xp", r.xp);
  s.field("gold", r.gold);
  s.field("silver", r.silver);
  s.field("honor", r.honor);
  s.field("mushrooms", r.mushrooms);
  s.field("items", r.items);
  s.field("scrapbook_items", OmitZero{r.scrapbook_items});
  s.field("note", r.note);
}

struct TextSink {
  json::Writer& w;
  void value(bool b) { w.boolean(b); }
  void value(std::string_view v) { w.string(v); }
  void value(const std::string& v) { w.string(v); }
  template <std::unsigned_integral U>
  void value(U u) {
    w.unsigned_int(u);
  }
  template <std::signed_integral I>
  void value(I i) {
    w.signed_int(i);
  }
  void value(const PortraitDto& p) {
    w.begin_object();
    for (std::size_t i = 0; i < 11; ++i)
      w.key(kPortraitFields[i]).unsigned_int(portrait_value(p, i));
    w.key("special_portrait").signed_int(p.special_portrait);
    w.end_object();
  }
  template <class T>
  void field(std::string_view key, const T& v) {
    w.key(key);
    value(v);
  }
  template <class T>
  void field(std::string_view key, const std::optional<T>& v) {
    if (v) field(key, *v);
  }
  void field(std::string_view key, const std::vector<std::string>& items) {
    if (items.empty()) return;
    w.key(key).begin_array();
    for (const auto& i : items)
      w.string(i);
    w.end_array();
  }
  void field(std::string_view key, OmitZero n) {
    if (n.n != 0) field(key, n.n);
  }
};

struct ValueSink {
  nlohmann::json& v;
  static nlohmann::json value(std::string_view s) { return std::string(s); }
  static nlohmann::json value(const PortraitDto& p) { return to_value(p); }
  template <class T>
  static nlohmann::json value(const T& t) {
    return t;
  }
  template <class T>
  void field(std::string_view key, const T& t) {
    v[std::string(key)] = value(t);
  }
  template <class T>
  void field(std::string_view key, const std::optional<T>& t) {
    v[std::string(key)] = t ? value(*t) : nlohmann::json(nullptr);
  }
  void field(std::string_view key, OmitZero n) { field(key, n.n); }
};

}  // namespace

void encode_record_to(std::string& out, const BattleRecord& r) {
  json::Writer w(out);
  w.begin_object();
  TextSink sink{w};
  record_fields(r, sink);
  w.end_object();
}

namespace {

template <class Records>
std::string encode_all(const Records& records) {
  std::string out = "[";
  for (const auto& r : records) {
    if (out.size() > 1) out += ',';
    encode_record_to(out, r);
  }
  out += ']';
  return out;
}

// The list in the file's form, made on the record thread: a fold's whole copy stays out of the bot's heap.
std::string encoded(const List& list) {
  return store::on_record_thread([&] { return encode_all(list); });
}

}  // namespace

std::string encode_records(const std::vector<BattleRecord>& records) {
  return encode_all(records);
}

tl::expected<std::vector<BattleRecord>, std::string> decode_records(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return tl::unexpected(value.error().to_string());
  if (!value->is_array()) return tl::unexpected(json::invalid_type(json::unexpected(*value), "a sequence"));
  std::vector<BattleRecord> out;
  for (const auto& e : value->as_array()) {
    auto r = read_record(e);
    if (!r) return tl::unexpected(r.error().to_string());
    out.push_back(std::move(*r));
  }
  return out;
}

nlohmann::json to_value(const BattleRecord& r) {
  nlohmann::json v = nlohmann::json::object();
  ValueSink sink{v};
  record_fields(r, sink);
  return v;
}

std::string cache_key(std::string_view server_url, std::string_view name) {
  std::string key(server_url);
  key += '|';
  key += name;
  return key;
}

std::optional<std::filesystem::path> file_path(std::string_view server_url, std::string_view name) {
  return store::character_path("battle_history", server_url, name);
}

std::vector<BattleRecord> load_file(std::string_view server_url, std::string_view name) {
  auto path = file_path(server_url, name);
  if (!path) return {};
  List list = load_path(*path).list;
  return std::vector<BattleRecord>(std::make_move_iterator(list.begin()),
                                   std::make_move_iterator(list.end()));
}

std::vector<BattleRecord> records(std::string_view server_url, std::string_view name) {
  return records_for(cache_key(server_url, name), server_url, name);
}

tl::expected<std::vector<BattleRecord>, std::string> records_for_view(std::string_view server_url,
                                                                      std::string_view name) {
  std::optional<std::string> failed;
  auto list = records_for(cache_key(server_url, name), server_url, name, &failed);
  if (failed) return tl::unexpected(std::move(*failed));
  return list;
}

std::optional<std::vector<BattleRecord>> cache_insert(const std::string& key,
                                                      std::vector<BattleRecord> list) {
  List kept(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  auto it = g_cache.find(key);
  if (it == g_cache.end()) {
    g_cache.emplace(key, Entry{std::move(kept), std::nullopt, false});
    return std::nullopt;
  }
  std::swap(it->second.list, kept);
  return std::vector<BattleRecord>(std::make_move_iterator(kept.begin()),
                                   std::make_move_iterator(kept.end()));
}

std::uint64_t next_record_id(const korva_sf_core::clock::Clock& clock) {
  if (g_next_id.load() == 0) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.utc().time_since_epoch()).count();
    std::uint64_t zero = 0;
    g_next_id.compare_exchange_strong(zero, ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
  }
  return g_next_id.fetch_add(1);
}

std::string variant_name(std::string_view text) {
  return std::string(text.substr(0, text.find_first_of("{ (")));
}

void record_fight(const std::optional<FightOutcome>& last, const std::string& key, BattleKind kind,
                  std::string_view source, std::optional<std::string_view> enemy_name,
                  const korva_sf_core::clock::Clock& clock) {
  if (!last) return;
  if (!last->has_result) {
    kLog.debug("{} ({}): no fight result in response, not recording", kind_name(kind), source);
    return;
  }
  BattleRecord r;
  r.id = next_record_id(clock);
  r.timestamp = clock.utc();
  r.kind = kind;
  r.source = std::string(source);
  r.enemy_name = enemy_name ? std::string(*enemy_name) : "Enemy";
  r.won = last->has_player_won;
  r.silver = last->silver_change;
  r.gold = std::max<std::int64_t>(0, last->silver_change / 100);
  if (last->xp_change != 0)
    r.xp = static_cast<std::int64_t>(std::min<std::uint64_t>(last->xp_change, INT64_MAX));
  if (last->honor_change != 0) r.honor = static_cast<std::int32_t>(last->honor_change);
  if (last->mushroom_change != 0) r.mushrooms = last->mushroom_change;
  if (last->item_won_type) r.items.push_back(variant_name(*last->item_won_type));
  push_pending(key, std::move(r));
}

std::optional<FightOutcome> last_fight_of(const korva_sf_core::gamestate::GameState* state) {
  if (state == nullptr || !state->last_fight) return std::nullopt;
  const auto& f = *state->last_fight;
  FightOutcome o{f.has_result,   f.has_player_won,  f.silver_change, f.xp_change,
                 f.honor_change, f.mushroom_change, std::nullopt};
  if (f.item_won) o.item_won_type = std::string(korva_sf_core::gamestate::kind_name(f.item_won->typ.kind));
  return o;
}

void record_fight(const korva_sf_core::gamestate::GameState* state, const std::string& key, BattleKind kind,
                  std::string_view source, std::optional<std::string_view> enemy_name,
                  const korva_sf_core::clock::Clock& clock) {
  record_fight(last_fight_of(state), key, kind, source, enemy_name, clock);
}

void push_pending(const std::string& key, BattleRecord record) {
  if (g_pending_mu.broken()) return;
  MarkedMutex::Guard lock(g_pending_mu);
  g_pending[key].push_back(std::move(record));
}

namespace {

// The character's cache entry; none while nothing is cached. Under the key's g_file_mu.
Entry* cached(const std::string& key) {
  if (g_cache_mu.broken()) return nullptr;
  MarkedMutex::Guard lock(g_cache_mu);
  auto it = g_cache.find(key);
  return it != g_cache.end() ? &it->second : nullptr;
}

// Writes what the character's list took and its file does not hold yet: the unwritten lines appended to
// the journal, or the whole list folded into the file when the journal would reach its fold with them (a
// fold holds them too and costs no more), when a fold is due, or when the last write did not land. Under
// the file's write turn; g_file_mu only while it takes what to write and while it takes in the outcome.
void write_entry(const std::string& key, const std::filesystem::path& path) {
  const auto turn = g_write_turns.take(key);
  std::optional<store::Journal> journal;
  std::vector<std::string> lines;
  std::optional<std::string> whole;
  {
    auto file_lock = g_file_mu.lock(key);
    Entry* entry = cached(key);
    if (entry == nullptr || (entry->unwritten.empty() && !entry->fold_due)) return;
    journal = journal_of(*entry, path);
    {
      MarkedMutex::Guard lock(g_cache_mu);
      lines.swap(entry->unwritten);
    }
    std::uint64_t bytes = 0;
    for (const auto& line : lines)
      bytes += line.size() + 10;  // with the journal's check and line end
    if (entry->fold_due ||
        journal->journal_bytes() + bytes >= std::max(journal->file_bytes(), store::Journal::kMinFold))
      whole = encoded(entry->list);
  }
  const bool landed = whole ? bool(journal->fold(*whole)) : bool(journal->append(lines));
  auto file_lock = g_file_mu.lock(key);
  Entry* entry = cached(key);
  if (entry == nullptr || g_cache_mu.broken()) return;
  MarkedMutex::Guard lock(g_cache_mu);
  // What did not land is in the list: the next write folds it.
  if (!landed)
    entry->fold_due = true;
  else if (whole)
    entry->fold_due = false;
}

// The look's list folded into the file without the cache (its lock is broken), in the file's write turn.
void fold_uncached(const std::string& key, Loaded& own, const std::filesystem::path& path,
                   std::unique_lock<std::mutex> file_lock) {
  if (!own.journal) own.journal.emplace(store::Kind::Record, path);
  const std::string whole = encoded(own.list);
  file_lock.unlock();
  const auto turn = g_write_turns.take(key);
  own.journal->fold(whole);
}

// True when the character's list holds records its file does not: a change not written yet, or a last
// write that did not land.
bool write_due(const std::string& key) {
  if (g_cache_mu.broken()) return false;
  MarkedMutex::Guard lock(g_cache_mu);
  auto it = g_cache.find(key);
  return it != g_cache.end() && (it->second.fold_due || !it->second.unwritten.empty());
}

}  // namespace

void flush_pending(std::string_view server_url, std::string_view name, const std::string& character_id) {
  std::string key = cache_key(server_url, name);
  std::vector<BattleRecord> taken, held;
  if (!g_pending_mu.broken()) {
    MarkedMutex::Guard lock(g_pending_mu);
    if (auto it = g_pending.find(key); it != g_pending.end()) taken.swap(it->second);
    if (auto it = g_held.find(key); it != g_held.end()) held.swap(it->second);
  }
  // Nothing new, and nothing an earlier write left for this one.
  if (taken.empty() && held.empty() && !write_due(key)) return;
  std::optional<BattleSink> sink;
  {
    std::lock_guard lock(g_sink_mu);
    sink = g_sink;
  }
  if (sink && !taken.empty()) {
    try {
      (*sink)(character_id, taken);
    } catch (...) {
      kLog.error("battle_history: observation sink panicked on {}", character_id);
    }
  }
  auto path = file_path(server_url, name);
  if (!path) return;
  held.insert(held.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
  if (held.size() > kKeep) held.erase(held.begin(), held.end() - kKeep);
  {
    auto file_lock = g_file_mu.lock(key);
    Loaded own;
    Entry* entry = entry_locked(key, server_url, name, own);
    if (entry == nullptr && !own.readable()) {
      // The file could not be read: it stays as it is and the records wait for the next flush.
      if (!g_pending_mu.broken()) {
        MarkedMutex::Guard lock(g_pending_mu);
        g_held[key] = std::move(held);
      }
      return;
    }
    if (entry == nullptr) {
      // The cache's lock is broken: the look's list is folded into the file without it.
      append_kept(own.list, std::move(held));
      return fold_uncached(key, own, *path, std::move(file_lock));
    }
    std::vector<std::string> lines;
    lines.reserve(held.size());
    for (const auto& r : held)
      encode_record_to(lines.emplace_back(), r);
    MarkedMutex::Guard lock(g_cache_mu);
    append_kept(entry->list, std::move(held));
    entry->unwritten.insert(entry->unwritten.end(), std::make_move_iterator(lines.begin()),
                            std::make_move_iterator(lines.end()));
  }
  write_entry(key, *path);
}

void write_pending() {
  std::vector<std::string> due;
  if (!g_cache_mu.broken()) {
    MarkedMutex::Guard lock(g_cache_mu);
    for (const auto& [key, entry] : g_cache)
      if (entry.fold_due || !entry.unwritten.empty()) due.push_back(key);
  }
  for (const std::string& key : due) {
    const std::size_t bar = key.find('|');
    if (bar == std::string::npos) continue;
    if (auto path = file_path(std::string_view(key).substr(0, bar), std::string_view(key).substr(bar + 1)))
      write_entry(key, *path);
  }
}

void set_sink(BattleSink sink) {
  {
    std::lock_guard lock(g_sink_mu);
    if (!g_sink) {
      g_sink = std::move(sink);
      return;
    }
  }
  kLog.warn("battle_history: sink already installed; ignoring the second one");
}

namespace {

// The newest Scrapbook record of at most 900 s ago, counted from the end; none when there is none.
template <class Records>
std::optional<std::size_t> creditable(const Records& list, korva_sf_core::clock::UtcTime cut_off) {
  for (std::size_t back = 0; back < list.size(); ++back) {
    const BattleRecord& r = list[list.size() - 1 - back];
    if (r.kind == BattleKind::Scrapbook && r.timestamp >= cut_off) return back;
  }
  return std::nullopt;
}

void credit(BattleRecord& r, std::uint32_t n) {
  r.scrapbook_items += n;
  r.items.push_back(fmt::format("+{} scrapbook item{}", n, n != 1 ? "s" : ""));
}

template <class Records>
bool credit_in(Records& list, std::uint32_t n, korva_sf_core::clock::UtcTime cut_off) {
  auto back = creditable(list, cut_off);
  if (back) credit(list[list.size() - 1 - *back], n);
  return back.has_value();
}

}  // namespace

void credit_scrapbook_items(const std::string& key, std::uint32_t n,
                            const korva_sf_core::clock::Clock& clock) {
  auto cut_off = clock.utc() - std::chrono::seconds(900);
  if (!g_pending_mu.broken()) {
    MarkedMutex::Guard lock(g_pending_mu);
    if (auto it = g_pending.find(key); it != g_pending.end() && credit_in(it->second, n, cut_off)) return;
  }
  std::size_t bar = key.find('|');
  std::string url = key.substr(0, bar);
  std::string name = bar == std::string::npos ? std::string() : key.substr(bar + 1);
  auto path = file_path(url, name);
  if (!path) return;
  const std::string character = cache_key(url, name);
  {
    auto file_lock = g_file_mu.lock(character);
    Loaded own;
    Entry* entry = entry_locked(character, url, name, own);
    if (entry == nullptr) {
      if (!own.readable() || !credit_in(own.list, n, cut_off)) return;
      return fold_uncached(character, own, *path, std::move(file_lock));
    }
    // Memory takes the credit at once, as it takes a battle; the file at the write below, or, when that
    // does not land, at the next one, which folds.
    auto back = creditable(entry->list, cut_off);
    if (!back) return;
    BattleRecord& record = entry->list[entry->list.size() - 1 - *back];
    BattleRecord credited = record;
    credit(credited, n);
    std::string line(kCredited);
    encode_record_to(line, credited);
    MarkedMutex::Guard lock(g_cache_mu);
    record = std::move(credited);
    entry->unwritten.push_back(std::move(line));
  }
  write_entry(character, *path);
}

store::Written clear(std::string_view server_url, std::string_view name) {
  std::string key = cache_key(server_url, name);
  auto path = file_path(server_url, name);
  std::optional<store::WriteTurns::Turn> turn;
  if (path) turn.emplace(g_write_turns.take(key));
  std::optional<store::Journal> journal;
  std::vector<BattleRecord> held;
  {
    // Memory forgets the history before the files go, so that no write made after this one brings it
    // back; the entry stays, empty, so that no look fills it from the files before they are gone.
    auto file_lock = g_file_mu.lock(key);
    if (!g_cache_mu.broken()) {
      MarkedMutex::Guard lock(g_cache_mu);
      Entry& entry = g_cache[key];
      if (path && !entry.journal) entry.journal.emplace(store::Kind::Record, *path);
      if (entry.journal) journal = *entry.journal;
      entry.list.clear();
      entry.unwritten.clear();
      entry.fold_due = false;
    }
    if (!g_pending_mu.broken()) {
      MarkedMutex::Guard lock(g_pending_mu);
      if (auto it = g_held.find(key); it != g_held.end()) {
        held.swap(it->second);
        g_held.erase(it);
      }
    }
  }
  if (!path) return {};
  if (!journal) journal.emplace(store::Kind::Record, *path);
  auto removed = journal->remove();
  if (removed) return {};
  // Not removed: memory takes up what the files hold now (none of it when the file went and the journal
  // stayed), before what came after the clear, so the history does not come back later either.
  const auto read = journal->read();
  auto file_lock = g_file_mu.lock(key);
  if (!g_pending_mu.broken()) {
    MarkedMutex::Guard lock(g_pending_mu);
    auto& waiting = g_held[key];
    waiting.insert(waiting.begin(), std::make_move_iterator(held.begin()),
                   std::make_move_iterator(held.end()));
  }
  if (read.not_now || g_cache_mu.broken()) return removed;
  bool unusable = false;
  List list = list_of(read, unusable);
  if (unusable) journal->keep_file_aside();
  MarkedMutex::Guard lock(g_cache_mu);
  if (auto it = g_cache.find(key); it != g_cache.end()) {
    for (auto& r : it->second.list)
      list.push_back(std::move(r));
    cut(list);
    it->second.list = std::move(list);
    it->second.fold_due = it->second.fold_due || unusable;
  }
  return removed;
}

void reset_for_tests() {
  {
    MarkedMutex::Guard lock(g_cache_mu);
    g_cache.clear();
  }
  {
    MarkedMutex::Guard lock(g_pending_mu);
    g_pending.clear();
    g_held.clear();
  }
  g_cache_mu.reset();
  g_pending_mu.reset();
  g_next_id.store(0);
  std::lock_guard lock(g_sink_mu);
  g_sink.reset();
}

}  // namespace korva_sf_lib::battle_history
