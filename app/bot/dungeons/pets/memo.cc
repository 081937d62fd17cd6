#include "app/bot/dungeons/pets/memo.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "app/bot/dungeons/pets/pets_memory.h"
#include "app/records/journal.h"
#include "app/records/marked_mutex.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/gamestate/unlockables.h"
#include "core/json/reader.h"
#include "core/json/writer.h"

namespace korva_sf_lib::bot::pets {
namespace {

namespace fs = std::filesystem;
namespace gs = korva_sf_core::gamestate;
namespace json = korva_sf_core::json;
using json::Parsed;
using json::Reader;

constexpr std::string_view kMerker = "struct Merker";
constexpr std::string_view kFileName = "pets_maxed.json";

using Satt = decltype(Merker::satt);

Parsed<std::set<std::uint32_t>> read_ids(Reader& r) {
  if (auto b = r.begin_array("a sequence"); !b) return json::fail_with(std::move(b).error());
  std::set<std::uint32_t> ids;
  while (true) {
    auto more = r.next_element();
    if (!more) return json::fail_with(std::move(more).error());
    if (!*more) break;
    auto id = r.read_unsigned(json::kU32);
    if (!id) return json::fail_with(std::move(id).error());
    ids.insert(static_cast<std::uint32_t>(*id));
  }
  if (auto e = r.end_array(); !e) return json::fail_with(std::move(e).error());
  return ids;
}

Parsed<Satt> read_satt(Reader& r) {
  if (auto b = r.begin_object("a map"); !b) return json::fail_with(std::move(b).error());
  Satt satt;
  while (true) {
    auto key = r.next_key();
    if (!key) return json::fail_with(std::move(key).error());
    if (!*key) break;
    std::string name(**key);
    if (auto c = r.colon(); !c) return json::fail_with(std::move(c).error());
    auto ids = read_ids(r);
    if (!ids) return json::fail_with(std::move(ids).error());
    satt.insert_or_assign(std::move(name), std::move(*ids));
  }
  if (auto e = r.end_object(); !e) return json::fail_with(std::move(e).error());
  return satt;
}

// Field 0 is `tag`, field 1 `satt`.
Parsed<void> read_field(Reader& r, std::size_t field, Merker& m) {
  if (field == 0) {
    auto tag = r.read_string();
    if (!tag) return json::fail_with(std::move(tag).error());
    m.tag = std::move(*tag);
    return {};
  }
  auto satt = read_satt(r);
  if (!satt) return json::fail_with(std::move(satt).error());
  m.satt = std::move(*satt);
  return {};
}

Parsed<Merker> read_merker(Reader& r) {
  auto form = r.begin_record(kMerker);
  if (!form) return json::fail_with(std::move(form).error());
  Merker m;
  if (*form == Reader::Container::Array) {
    std::size_t n = 0;
    for (; n < 2; ++n) {
      auto more = r.next_element();
      if (!more) return json::fail_with(std::move(more).error());
      if (!*more) break;
      if (auto f = read_field(r, n, m); !f) return json::fail_with(std::move(f).error());
    }
    if (n < 2) return json::fail_with(r.error_here(json::invalid_length(n, json::with_elements(kMerker, 2))));
    if (auto e = r.end_array(); !e) return json::fail_with(std::move(e).error());
    return m;
  }
  static constexpr std::string_view kKeys[] = {"tag", "satt"};
  bool seen[2] = {false, false};
  while (true) {
    auto key = r.next_key();
    if (!key) return json::fail_with(std::move(key).error());
    if (!*key) break;
    std::size_t field = **key == kKeys[0] ? 0 : **key == kKeys[1] ? 1 : 2;
    if (field < 2 && seen[field]) return json::fail_with(r.error_here(json::duplicate_field(kKeys[field])));
    if (auto c = r.colon(); !c) return json::fail_with(std::move(c).error());
    if (field == 2) {
      if (auto s = r.skip_value(); !s) return json::fail_with(std::move(s).error());
      continue;
    }
    seen[field] = true;
    if (auto f = read_field(r, field, m); !f) return json::fail_with(std::move(f).error());
  }
  if (auto e = r.end_object(); !e) return json::fail_with(std::move(e).error());
  for (std::size_t f = 0; f < 2; ++f)
    if (!seen[f]) return json::fail_with(r.error_here(json::missing_field(kKeys[f])));
  return m;
}

// The maxed-pets memo of the process. `tag` is the local day the table belongs to.
struct MaxedMemo {
  bool loaded = false;
  // The memo's file and the journal of added pets beside it ("pets_maxed.json.journal"), a record of the
  // day: a new pet is appended as a memo of its own, and the day's memo is folded into the file once the
  // journal has grown to its size or a new day starts. While either cannot be read, the memo goes on in
  // memory, nothing is written over them, and they are read again before each write, the day's pets of
  // both joined (then folded). Content that is not a memo goes aside before the fold that replaces it.
  std::optional<store::Journal> journal;
  Merker memo;
  // The day the file and its journal hold; another day's memo is folded into the file whole.
  std::string stored_tag;
  // The next write folds: the file went aside or was joined, or a write did not land.
  bool fold_due = false;
};
MarkedMutex g_maxed_mu;
MaxedMemo g_maxed;
// The writes' turn, taken before `g_maxed_mu`: a change is taken and written before the next one is taken,
// so a new day's fold is never overtaken by an append of the day before.
std::mutex g_write_turn;

// The memo's journal at the file's path now: the one the load read, else one made now (no data directory
// at the load, or it moved since). None without a data directory.
store::Journal* journal_locked() {
  auto path = memo_path();
  if (!path) return nullptr;
  if (!g_maxed.journal || g_maxed.journal->file_path() != *path)
    g_maxed.journal.emplace(store::Kind::Record, std::move(*path));
  return &*g_maxed.journal;
}

// What the file and its journal hold: the file's memo, then each added pet's; one of a later day starts
// that day's memo. `unusable` when the file's content is not a memo (the journal's pets still count).
Merker stored_in(const store::Journal::Read& read, bool& unusable) {
  Merker out;
  unusable = read.file.status == store::ReadStatus::Unreadable;
  if (read.file.status == store::ReadStatus::Ok) {
    if (auto m = Merker::from_json(read.file.bytes))
      out = std::move(*m);
    else
      unusable = true;
  }
  for (const auto& record : read.records) {
    auto m = Merker::from_json(record);
    if (!m) continue;
    if (m->tag != out.tag) out = Merker{m->tag, {}};
    for (auto& [character, ids] : m->satt)
      out.satt[character].merge(ids);
  }
  return out;
}

void load_locked(const std::string& today) {
  if (g_maxed.loaded) return;
  g_maxed.loaded = true;
  g_maxed.memo = Merker{today, {}};
  store::Journal* journal = journal_locked();
  if (journal == nullptr) return;
  auto read = journal->read();
  if (read.not_now) return;
  bool unusable = false;
  Merker found = stored_in(read, unusable);
  if (unusable) {
    journal->keep_file_aside();
    g_maxed.fold_due = true;
  }
  g_maxed.stored_tag = found.tag;
  if (found.tag == today) g_maxed.memo.satt = std::move(found.satt);
}

// Loads once, and starts a new day's memo empty so yesterday's pets are fed again.
void use_today_locked(const Clock& clock) {
  std::string today = today_tag(clock);
  load_locked(today);
  if (g_maxed.memo.tag != today) g_maxed.memo = Merker{std::move(today), {}};
}

}  // namespace

Parsed<Merker> Merker::from_json(std::string_view text) {
  Reader r(text);
  auto m = read_merker(r);
  if (!m) return m;
  if (auto f = r.finish(); !f) return json::fail_with(std::move(f).error());
  return m;
}

std::string Merker::to_json() const {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("tag").string(tag).key("satt").begin_object();
  for (const auto& [character, ids] : satt) {
    w.key(character).begin_array();
    for (std::uint32_t id : ids)
      w.unsigned_int(id);
    w.end_array();
  }
  w.end_object().end_object();
  return out;
}

std::optional<fs::path> memo_path() {
  auto dir = store::data_dir();
  if (!dir) return std::nullopt;
  return *dir / kFileName;
}

std::string today_tag(const Clock& clock) {
  std::chrono::year_month_day date(std::chrono::floor<std::chrono::days>(clock.local()));
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

void memo_load_once(const Clock& clock) {
  MarkedMutex::Guard lock(g_maxed_mu);
  if (g_maxed_mu.broken()) return;
  load_locked(today_tag(clock));
}

bool is_maxed(std::string_view character_key, std::uint32_t pet_id, const Clock& clock) {
  MarkedMutex::Guard lock(g_maxed_mu);
  if (g_maxed_mu.broken()) return false;
  use_today_locked(clock);
  auto it = g_maxed.memo.satt.find(character_key);
  return it != g_maxed.memo.satt.end() && it->second.contains(pet_id);
}

void mark_maxed(std::string_view character_key, std::uint32_t pet_id, const Clock& clock) {
  std::lock_guard turn(g_write_turn);
  store::Journal* journal = nullptr;
  bool again = false;
  {
    MarkedMutex::Guard lock(g_maxed_mu);
    if (g_maxed_mu.broken()) return;
    use_today_locked(clock);
    if (!g_maxed.memo.satt[std::string(character_key)].insert(pet_id).second) return;
    journal = journal_locked();
    if (journal == nullptr) return;
    again = !journal->readable_now();
  }
  std::optional<Merker> stored;
  if (again) {
    auto read = journal->read();
    // Still not readable: both files are kept as they are; the memo goes on in memory.
    if (read.not_now) return;
    bool unusable = false;
    stored = stored_in(read, unusable);
    if (unusable) journal->keep_file_aside();
  }
  // What is written is taken under the lock with its order stamp and written after it is let go: the pet
  // as a memo of its own, or the day's memo whole.
  std::optional<std::string> whole;
  std::string record;
  std::uint64_t order = 0;
  {
    MarkedMutex::Guard lock(g_maxed_mu);
    if (g_maxed_mu.broken()) return;
    if (stored) {
      if (stored->tag == g_maxed.memo.tag)
        for (auto& [character, ids] : stored->satt)
          g_maxed.memo.satt[character].merge(ids);
      g_maxed.fold_due = true;
    }
    record = Merker{g_maxed.memo.tag, {{std::string(character_key), {pet_id}}}}.to_json();
    if (g_maxed.fold_due || g_maxed.stored_tag != g_maxed.memo.tag || journal->fold_due_with({record}))
      whole = g_maxed.memo.to_json();
    g_maxed.stored_tag = g_maxed.memo.tag;
    order = store::next_write_order();
  }
  // A memo: a write that does not land is made whole at the next change.
  const store::Written written = whole ? journal->fold(*whole, order) : journal->append(record, order);
  MarkedMutex::Guard lock(g_maxed_mu);
  g_maxed.fold_due = !written;
}

std::optional<Merker> stored_memo() {
  auto path = memo_path();
  if (!path) return std::nullopt;
  auto read = store::Journal(store::Kind::Record, *path).peek();
  if (read.not_now) return std::nullopt;
  bool unusable = false;
  Merker m = stored_in(read, unusable);
  if (m.tag.empty()) return std::nullopt;
  return m;
}

bool duels_refused_today(std::string_view character_key, const Clock& clock) {
  std::string today = today_tag(clock);
  return pets_memory(character_key).duels_refused_on.access_or(false, [&](const std::string& day) {
    return day == today;
  });
}

void note_duels_refused_today(std::string_view character_key, const Clock& clock) {
  std::string today = today_tag(clock);
  pets_memory(character_key).duels_refused_on.change([&](std::string& day) { day = std::move(today); });
}

std::optional<PetDungeonPick> pick_dungeon_fight(const gs::Pets& pets) {
  std::optional<PetDungeonPick> best;
  std::uint32_t best_fights_won = 0;
  for (const auto& [habitat, h] : pets.habitats) {
    if (h.exploration.finished) continue;
    const gs::Pet* strongest = nullptr;
    for (const gs::Pet& pet : h.pets)
      if (pet.level > 0 && (!strongest || pet.level >= strongest->level)) strongest = &pet;
    if (!strongest) continue;
    PetDungeonPick c{habitat,
                     strongest->id,
                     std::uint64_t{h.exploration.fights_won} + 1,
                     strongest->level,
                     h.exploration.next_fight_lvl,
                     std::int64_t{strongest->level} - std::int64_t{h.exploration.next_fight_lvl}};
    std::uint32_t fights_won = h.exploration.fights_won;
    // Habitats come in code order, so a later one wins a full tie.
    if (!best || c.margin > best->margin || (c.margin == best->margin && fights_won <= best_fights_won)) {
      best = c;
      best_fights_won = fights_won;
    }
  }
  return best;
}

void reset_for_tests() {
  {
    MarkedMutex::Guard lock(g_maxed_mu);
    g_maxed = MaxedMemo{};
    g_maxed_mu.reset();
  }
}

void fail_inside_locks_for_tests(std::string_view character_key) {
  try {
    MarkedMutex::Guard lock(g_maxed_mu);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  pets_memory(character_key).duels_refused_on.fail_inside_for_tests();
}

}  // namespace korva_sf_lib::bot::pets
