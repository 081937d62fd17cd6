/*
 * Turns a command or healing step into one JSON line and appends it to a file per character, named
 * by a salted hash of the character key. Callers build a record with the snapshot, taste, healing
 * and redaction helpers, then hand it to write_trace, which fills the identifying fields, encodes,
 * rotates and appends. Redaction has to happen before that call, because the encoder writes `raw`,
 * `error` and `args` as they come. The process shares one sequence counter and one salt, which is
 * made at its first use and fixed from then on, so the file names stay stable.
 */
#include "app/bot/dungeons/legendary_dungeon/traces.h"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "app/bot/dungeons/legendary_dungeon/memory.h"
#include "app/bot/models/dungeon_run.h"
#include "app/config/bot_config.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/siphash.h"
#include "core/base/text.h"
#include "core/base/wire.h"
#include "core/command/command.h"
#include "core/gamestate/legendary_dungeon.h"
#include "core/gamestate_json/out.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace korva_sf_lib::bot::legendary_dungeon {
namespace {

namespace json = korva_sf_core::json;
namespace gs = korva_sf_core::gamestate;
using CommandKind = korva_sf_core::command::Kind;

constexpr std::string_view kDir = "ld-traces";
constexpr std::string_view kSaltFile = "salt";
constexpr std::uintmax_t kRotateAt = std::uintmax_t{1} << 24;
constexpr std::string_view kRemoved = "<removed>";

// Keys whose value never goes into a trace, besides every key the journal counts as secret.
constexpr std::string_view kTraceSecrets[] = {"cryptoid", "sessionid", "cryptokey", "login count",
                                              "ownplayersave"};

// The commands a trace names; every other command is "Other".
constexpr CommandKind kNamed[] = {
    CommandKind::LegendaryDungeonEnter,
    CommandKind::LegendaryDungeonBuyCurse,
    CommandKind::LegendaryDungeonBuyBlessing,
    CommandKind::LegendaryDungeonEncounterInteract,
    CommandKind::LegendaryDungeonRoomLeave,
    CommandKind::LegendaryDungeonPlayRPC,
    CommandKind::LegendaryDungeonTakeItem,
    CommandKind::LegendaryDungeonForcedContinue,
    CommandKind::LegendaryDungeonMonsterCollectKey,
    CommandKind::LegendaryDungeonPickDoor,
    CommandKind::LegendaryDungeonPickGem,
    CommandKind::LegendaryDungeonMonsterFight,
    CommandKind::LegendaryDungeonMonsterEscape,
};

// Shared by the characters of the process, so one character's file shows gaps where others wrote.
// It starts at 0 again with each process, so a number can occur twice in a file.
std::atomic<std::uint64_t> next_seq{0};

struct Salt {
  // Guards the making of `text` and `file`; after it has run, `text` is only read.
  std::once_flag once;
  std::string text;
  // The salt's file, a record (the pseudonyms of earlier traces depend on it), held for the process: one
  // that could not be read at the first use is kept and not written over, as this process goes on with a
  // salt of its own. None without a configuration directory.
  std::optional<store::StoreFile> file;
  // Made here but not yet in its file (the write failed, now or when a write-behind scope made it): written
  // again at the next use, so that the pseudonyms stay the same at the next start. The outcome of a write,
  // which the file does not keep.
  std::atomic<bool> unsaved{false};
};
// Held through a pointer because a once_flag can be neither reset nor assigned: starting over
// means putting a whole new Salt in its place.
std::unique_ptr<Salt>& salt_state() {
  static std::unique_ptr<Salt> s = std::make_unique<Salt>();
  return s;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\r\v\f";
  const auto start = s.find_first_not_of(kBlank);
  // A blank text ends here, so the search from the end below is sure to find a character. For "
  // \tab\n" start is 2 and the last hit 3, which gives a length of 2.
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(kBlank) - start + 1);
}

using korva_sf_core::misc::lower_ascii;

// Writes the salt; a write that did not land (now, or when a module run's write-behind scope made it) is
// made again at the next use.
void save_salt(Salt& s) {
  // The outcome may arrive after this function has returned, so the callback refers to the flag
  // inside the Salt, which must outlive the pending write.
  s.file->write(s.text, 0, [&unsaved = s.unsaved](const store::Written& written) {
    if (!written) unsaved = true;
  });
}

// The trimmed salt of the file, else a new one from the wall clock, which goes to the file.
void make_salt(const korva_sf_core::clock::Clock& clock, Salt& s) {
  const auto since = clock.utc().time_since_epoch().count();
  // A clock before the epoch counts as 0, as a negative count would turn into a huge unsigned one.
  const std::uint64_t nanos = since < 0 ? 0 : static_cast<std::uint64_t>(since);
  if (auto dir = traces_dir()) {
    s.file.emplace(store::Kind::Record, *dir / kSaltFile);
    auto read = s.file->look_bytes();
    if (read.status == store::ReadStatus::Ok) {
      std::string_view kept = trim(read.bytes);
      // A file of nothing but blanks counts as no salt and falls through to a new one.
      if (!kept.empty()) {
        s.text = std::string(kept);
        return;
      }
    }
  }
  // Padded to 16 digits: a count of 255 becomes "00000000000000ff". Without a data directory it
  // lives in memory only, and the pseudonyms change with the next process.
  s.text = fmt::format("{:016x}", nanos);
  // A salt file that cannot be read now is not replaced: this process goes on with a salt of its own.
  if (s.file && s.file->readable_now()) save_salt(s);
}

// Writes the value for a key the caller has just written. `doors` is left out, not null, when the
// snapshot was not taken at a door choice.
void write_snapshot(json::Writer& w, const LdTraceSnapshot& s) {
  w.begin_object();
  w.key("hp").signed_int(s.hp);
  w.key("max_hp").signed_int(s.max_hp);
  w.key("hp_share").unsigned_int(s.hp_share);
  w.key("keys").unsigned_int(s.keys);
  w.key("floor").unsigned_int(s.floor);
  w.key("blessings").unsigned_int(s.blessings);
  w.key("curses").unsigned_int(s.curses);
  w.key("items_found").unsigned_int(s.items_found);
  if (s.doors) {
    w.key("doors").begin_array();
    for (const LdTraceDoor& d : *s.doors) {
      w.begin_object().key("typ").string(d.typ);
      if (d.trap) w.key("trap").string(*d.trap);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

void write_decision(json::Writer& w, const LdTraceDecision& d) {
  w.begin_object();
  w.key("taken").unsigned_int(d.taken);
  w.key("typ").string(d.typ);
  w.key("scores").begin_array();
  // An unscored door becomes null instead of being skipped, so the position still tells left from
  // right: {none, -4} gives [null,-4].
  for (const auto& score : d.scores)
    score ? w.signed_int(*score) : w.null();
  w.end_array();
  w.key("taste").begin_object();
  w.key("trial_risk").unsigned_int(d.taste.trial_risk);
  w.key("keep_keys").unsigned_int(d.taste.keep_keys);
  w.key("take_sacrificial").boolean(d.taste.take_sacrificial);
  w.key("take_cursed").boolean(d.taste.take_cursed);
  w.key("take_hungry").boolean(d.taste.take_hungry);
  w.key("escape_hp_percent").unsigned_int(d.taste.escape_hp_percent);
  w.end_object();
  w.end_object();
}

// Counts wherever the filled slots stand; a gap before one does not end the count.
std::uint8_t filled_slots(const std::array<std::optional<gs::DungeonEffect>, 3>& slots) {
  std::uint8_t n = 0;
  for (const auto& slot : slots)
    if (slot) ++n;
  return n;
}

}  // namespace

// The order of the calls is the order of the keys in the line. Optional parts that are empty get
// no key at all, while `before` and `rtt_ms` are written even when they are zero.
std::string encode_trace(const LdTraceRecord& r) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("v").unsigned_int(r.v);
  w.key("seq").unsigned_int(r.seq);
  w.key("at").string(r.at);
  w.key("char").string(r.char_);
  w.key("floor").unsigned_int(r.floor);
  w.key("cmd").string(r.cmd);
  if (r.args) w.key("args").value(*r.args);
  w.key("before");
  write_snapshot(w, r.before);
  if (r.decision) {
    w.key("decision");
    write_decision(w, *r.decision);
  }
  if (r.after) {
    w.key("after");
    write_snapshot(w, *r.after);
  }
  if (r.raw) w.key("raw").string(*r.raw);
  if (r.error) w.key("error").string(*r.error);
  if (r.healing) {
    w.key("healing").begin_object().key("started").string(r.healing->started);
    if (r.healing->percent) w.key("percent").unsigned_int(*r.healing->percent);
    w.end_object();
  }
  w.key("rtt_ms").unsigned_int(r.rtt_ms);
  w.end_object();
  return out;
}

// Takes the record by value, so the caller's copy keeps its own `v`, `seq`, `char_` and `floor`.
// Without a data directory it returns before a sequence number is used up.
void write_trace(std::string_view character_key, LdTraceRecord record) {
  auto dir = traces_dir();
  if (!dir) return;
  // The pseudonym must be known before the encoding and the file name, as both use it. The first
  // call in a process also makes the salt here.
  record.char_ = trace_pseudonym(character_key);
  record.seq = next_seq.fetch_add(1);
  record.v = 1;
  record.floor = record.before.floor;
  std::string line = encode_trace(record);
  line.push_back('\n');
  store::ensure_dir(*dir);
  const std::filesystem::path file = *dir / (record.char_ + ".ndjson");
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // The error check has to come first: for a missing file file_size returns the largest possible
  // value, which would pass the size test. The size is taken before the append, so a file can end
  // up over the limit by its last line.
  if (!ec && size >= kRotateAt) {
    std::filesystem::path old = file;
    // Replaces ".ndjson" and adds the dot itself, so "x.ndjson" becomes "x.ndjson.1".
    old.replace_extension("ndjson.1");
    // One older generation is kept. Errors of both steps are swallowed; if the rename fails, the
    // line below still goes to the full file.
    std::filesystem::remove(old, ec);
    std::filesystem::rename(file, old, ec);
  }
  store::append(file, line);
}

// The 0xff after each part keeps the border between salt and key in the hash: "ab" with "c" and
// "a" with "bc" feed different bytes. A change to this layout gives existing characters new file
// names.
std::string pseudonym_with_salt(std::string_view salt, std::string_view character_key) {
  korva_sf_core::siphash::Hasher13 h(0, 0);
  h.write(salt).write_byte(0xff).write(character_key).write_byte(0xff);
  return fmt::format("{:016x}", h.finish());
}

std::string trace_pseudonym(std::string_view character_key) {
  return pseudonym_with_salt(trace_salt(korva_sf_core::clock::system_clock()), character_key);
}

const std::string& trace_salt(const korva_sf_core::clock::Clock& clock) {
  Salt& s = *salt_state();
  bool made = false;
  // `made` is set for the caller that ran the lambda, so the call that made the salt does not
  // retry its own write; the next use does.
  std::call_once(s.once, [&] {
    make_salt(clock, s);
    made = true;
  });
  // The flag is cleared before the write, so one thread takes the retry and a new failure can set
  // it again. Clearing it afterwards would lose that failure.
  if (!made && s.unsaved.exchange(false)) save_salt(s);
  return s.text;
}

std::optional<std::filesystem::path> traces_dir() {
  return store::data_path(kDir);
}

std::string redact_response_pair(std::string_view piece) {
  // Cuts at the first colon, so a value with colons of its own goes as a whole. Without a colon
  // the whole piece is the key, and a secret one still gets the mark: "cryptoid" becomes
  // "cryptoid:<removed>".
  const std::string_view key = piece.substr(0, piece.find(':'));
  const std::string lowered = lower_ascii(trim(key));
  bool secret = korva_sf_core::wire::is_secret_key(key);
  for (std::string_view word : kTraceSecrets)
    secret = secret || lowered == word;
  if (!secret) return std::string(piece);
  return fmt::format("{}:{}", key, kRemoved);
}

std::string redact_response(std::string_view answer) {
  std::string out;
  out.reserve(answer.size());
  while (true) {
    // Empty pieces are passed through and the number of '&' stays the same: "a:1&" is split into
    // "a:1" and an empty last piece.
    const auto amp = answer.find('&');
    out += redact_response_pair(answer.substr(0, amp));
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    answer.remove_prefix(amp + 1);
  }
  return out;
}

std::string redact_error(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    const auto amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    std::string pair = redact_response_pair(piece);
    // A changed piece means its own key was secret. Otherwise the text is searched for a secret
    // key inside it.
    if (pair != piece) {
      out += pair;
    } else if (auto quoted = korva_sf_core::wire::quoted_secret(piece)) {
      // Keeps the words before the key and the key itself and drops the rest of the piece: "bad
      // sessionid:abc123 here" becomes "bad sessionid:<removed>".
      out.append(piece.substr(0, quoted->first)).append(quoted->second).append(":").append(kRemoved);
    } else {
      out.append(piece);
    }
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    text.remove_prefix(amp + 1);
  }
  return out;
}

std::string_view trace_command_name(const korva_sf_core::command::Command& command) {
  for (CommandKind k : kNamed)
    if (command.kind() == k) return korva_sf_core::command::variant_info(k).name;
  return "Other";
}

LdTraceSnapshot snapshot_of(const gs::LegendaryDungeon& run) {
  LdTraceSnapshot s;
  s.hp = run.current_hp;
  s.max_hp = run.max_hp;
  s.hp_share = models::dungeon_run::hp_share(run.current_hp, run.max_hp);
  s.keys = run.keys;
  s.floor = run.current_floor;
  s.blessings = filled_slots(run.blessings);
  s.curses = filled_slots(run.curses);
  s.items_found = run.stats.items_found;
  return s;
}

LdTraceSnapshot snapshot_with_doors(const gs::LegendaryDungeon& run) {
  LdTraceSnapshot s = snapshot_of(run);
  std::array<LdTraceDoor, 2> doors;
  for (std::size_t i = 0; i < 2; ++i) {
    doors[i].typ = std::string(gs::variant_name(run.doors[i].typ));
    if (run.doors[i].trap) doors[i].trap = std::string(gs::variant_name(*run.doors[i].trap));
  }
  s.doors = std::move(doors);
  return s;
}

LdTraceTaste taste_of(const config::BotConfig& settings) {
  LdTraceTaste t;
  t.trial_risk = settings.legendary_dungeon_trial_risk;
  t.keep_keys = settings.legendary_dungeon_keep_keys;
  t.take_sacrificial = settings.legendary_dungeon_take_sacrificial;
  t.take_cursed = settings.legendary_dungeon_take_cursed;
  t.take_hungry = settings.legendary_dungeon_take_hungry;
  t.escape_hp_percent = settings.legendary_dungeon_escape_hp_percent;
  return t;
}

LdTraceHealing healing_of(korva_sf_core::clock::LocalTime started, std::optional<std::uint8_t> percent,
                          const korva_sf_core::clock::Clock& zone) {
  namespace gj = korva_sf_core::gamestate_json;
  return LdTraceHealing{gj::time_stamp_text(started, gj::local_offset(zone, started), false), percent};
}

// A true answer has already stored `percent` as the new mark, so the caller should write the
// record then; asking twice with the same value gives true, then false.
bool healing_record_due(std::string_view character_key, std::uint8_t percent) {
  auto& traced = legendary_dungeon_memory(character_key).healing_traced;
  return traced.access([&](std::optional<std::uint8_t>& last) {
    // The sum is an int and cannot wrap at 255. With 5 as the mark, 14 is below 15 and not due,
    // while 15 is. A fall is not due either and leaves the mark where it was.
    if (last && percent < *last + 10) return false;
    last = percent;
    return true;
  });
}

void reset_salt_for_tests() {
  // Destroys the old text, so a reference returned by trace_salt before this call must not be used
  // after it.
  salt_state() = std::make_unique<Salt>();
}

}  // namespace korva_sf_lib::bot::legendary_dungeon
