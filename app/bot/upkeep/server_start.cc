/*
 * Works out from the game state how far a new character has come and derives from it the phase,
 * the text on what holds it up, the next guild order and whether a mushroom may go to the album
 * push. Phases are computed afresh from each state and not stored. The push's total and its last
 * announced percentage are kept per character in a table backed by a JSON file, while the day's
 * count and the start of the guild search live in the module memory. File reads and writes happen
 * outside the table's lock. A spend is to be asked for with album_push_allowed and recorded
 * afterwards with record_album_push_spend.
 */
#include "app/bot/upkeep/server_start.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "app/bot/services/notices.h"
#include "app/bot/services/refusals.h"
#include "app/bot/services/silver.h"
#include "app/bot/services/text_lines.h"
#include "app/bot/upkeep/server_start_memory.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/log.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/json/forms.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/value.h"

namespace korva_sf_lib::bot::server_start {

namespace gs = korva_sf_core::gamestate;

namespace {

template <class Map>
std::uint32_t count_open(const Map& progress) {
  std::uint32_t n = 0;
  for (const auto& [dungeon, p] : progress)
    if (p.kind == gs::DungeonProgress::Kind::Open) ++n;
  return n;
}

}  // namespace

// Without a guild or a scrapbook the matching fields keep the values ServerStartProgress starts
// with. The unlocked count adds the open dungeons of the light and the shadow side.
ServerStartProgress progress(const gs::GameState& state) {
  ServerStartProgress p;
  if (state.guild) {
    p.in_guild = true;
    p.guild_members = state.guild->member_count;
    p.instructor = state.guild->own_instructor_skill;
    p.treasure = state.guild->own_treasure_skill;
  }
  if (state.character.scrapbook) {
    p.has_scrapbook = true;
    p.scrapbook_items = static_cast<std::uint32_t>(state.character.scrapbook->items.size());
  }
  p.unlocked = count_open(state.dungeons.light) + count_open(state.dungeons.shadow);
  return p;
}

// A minimum of 0 members drops the need for a guild, but the two skill targets still count: with
// an Instructor target of 5 and a skill of 3 the result is false.
bool guild_targets_met(const ServerStartProgress& p, const config::BotConfig& s) {
  const bool members_ok =
      s.ss_guild_min_members == 0 || (p.in_guild && p.guild_members >= s.ss_guild_min_members);
  return members_ok && p.instructor >= s.ss_instructor_target && p.treasure >= s.ss_treasure_target;
}

// The first unmet goal decides, so the order of the tests is the order of the phases. A character
// can fall back: if the guild drops below its minimum, Preparation returns even with a full album.
ServerStartPhase current_phase(const ServerStartProgress& p, const config::BotConfig& s) {
  if (!guild_targets_met(p, s)) return ServerStartPhase::Preparation;
  if (!p.has_scrapbook) return ServerStartPhase::Arena;
  if (p.scrapbook_items < s.ss_scrapbook_target_items) return ServerStartPhase::Scrapbook;
  if (p.unlocked != 0) return ServerStartPhase::Dungeons;
  return ServerStartPhase::Free;
}

// Phase 0 goes through the goals of guild_targets_met in the same order and names the first unmet
// one, or none when all are met. The other phases are not checked against the progress; a number
// above 3 gives none.
std::optional<std::string> phase_blocker_text(const ServerStartProgress& p, const config::BotConfig& s,
                                              std::uint8_t phase) {
  switch (phase) {
    case 0:
      if (s.ss_guild_min_members != 0 && !p.in_guild) return "Looking for a guild";
      if (s.ss_guild_min_members != 0 && p.guild_members < s.ss_guild_min_members)
        return fmt::format("Waiting for guild members ({} of {})", p.guild_members, s.ss_guild_min_members);
      if (p.instructor < s.ss_instructor_target)
        return fmt::format("Raising the Instructor ({} of {})", p.instructor, s.ss_instructor_target);
      if (p.treasure < s.ss_treasure_target)
        return fmt::format("Raising the Treasure ({} of {})", p.treasure, s.ss_treasure_target);
      return std::nullopt;
    case 1:
      return "Fighting the arena until the album can be bought";
    case 2:
      return fmt::format("Filling the album ({} of {})", p.scrapbook_items, s.ss_scrapbook_target_items);
    case 3:
      return fmt::format("{} dungeons still open", p.unlocked);
    default:
      return std::nullopt;
  }
}

namespace {

constexpr std::uint32_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::bot::server_start");

// A character's album push: its file and what memory knows of it.
struct PushEntry {
  // The file, a guard of the push's mushroom limit: while it cannot be read, no mushroom goes to the push
  // on what it holds; it is kept and not written over, read again before each write, and the larger counts
  // stay once it reads. Shared with a look or a write made after the table's lock is let go. None without
  // a configuration directory.
  std::shared_ptr<store::StoreFile> file;
  // The push as far as this process knows: none until a look read the file or a count was stored.
  std::optional<AlbumPush> push;
};

// Built on first use, which the language makes safe across threads; entries are reached through
// access.
KeyedTable<std::string, PushEntry>& pushes() {
  static KeyedTable<std::string, PushEntry> t;
  return t;
}

// The entry's file, made on first use. Under the table's lock.
std::shared_ptr<store::StoreFile> file_of(PushEntry& entry, std::string_view key) {
  if (!entry.file)
    if (auto path = album_push_path(key))
      entry.file = std::make_shared<store::StoreFile>(store::Kind::Guard, std::move(*path));
  return entry.file;
}

ServerStartMemory& memory(std::string_view key) {
  return module::memory_of(key).of<ServerStartMemory>();
}

// Cuts the local time down to its day, so 23:59 and 00:01 fall on different dates and the daily
// count turns over at local midnight.
std::chrono::year_month_day local_date(const korva_sf_core::clock::Clock& clock) {
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(clock.local()));
}

// Stays at the maximum; wrapping to 0 would make a used-up limit look unspent.
std::uint32_t saturating_increment(std::uint32_t n) {
  return n == kMaxCount ? n : n + 1;
}

// Seconds since the character was first seen without a guild (0 on the first call).
std::int64_t guild_search_waited(const std::string& key, const korva_sf_core::clock::Clock& clock) {
  // The monotonic clock keeps the wait unaffected by changes to the wall clock.
  const auto now = clock.monotonic();
  const auto started = memory(key).guild_search_since.access([&](auto& since) {
    if (!since) since = now;
    return *since;
  });
  return std::chrono::duration_cast<std::chrono::seconds>(now - started).count();
}

void guild_search_forget(std::string_view key) {
  memory(key).guild_search_since.reset();
}

// The search goes on behind the inserted text, so a replacement that contains the placeholder is
// not expanded again. The placeholder must not be empty, as it would match at every position and
// the loop would not end.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// The character's push: none while its file cannot be read now.
std::optional<AlbumPush> look_album_push(std::string_view character_key) {
  std::shared_ptr<store::StoreFile> file;
  // Without a file the push is set here, so a result of none means there is a file and the code
  // below may use it.
  const auto known = pushes().access(character_key, [&](PushEntry& e) {
    file = file_of(e, character_key);
    if (!file && !e.push) e.push = AlbumPush{};
    return e.push;
  });
  if (known) return known;
  // Read outside the table's lock; of two first reads the one that lands first is kept. A file that could
  // not be read stays so until a write takes it up, which joins it with the count then.
  auto found = file->readable_now() ? file->look(decode_album_push) : file->read_again(decode_album_push);
  if (found.not_now) return std::nullopt;
  // A look that worked but gave no value counts as a fresh push, and a count stored in the
  // meantime is left alone.
  return pushes().access(character_key, [&](PushEntry& e) {
    if (!e.push) e.push = found.value.value_or(AlbumPush{});
    return e.push;
  });
}

// Whether the push's file refuses its spend now: it could not be read, or its last write did not land.
bool album_push_refuses(std::string_view character_key) {
  std::shared_ptr<store::StoreFile> file;
  pushes().access(character_key, [&](PushEntry& e) { file = file_of(e, character_key); });
  return file && file->refuses();
}

}  // namespace

// Both fields must be present and fit 32 bits without sign; anything else gives none for the whole
// text, not a half-filled push.
std::optional<AlbumPush> decode_album_push(std::string_view text) {
  namespace json = korva_sf_core::json;
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  // The callback gets the position in this array and takes 0 for spent, so the order matters.
  static constexpr std::array<std::string_view, 2> kFields = {"spent", "announced_pct"};
  AlbumPush push;
  const auto read =
      json::read_record(*value, "struct AlbumPush", kFields, json::Missing::Refuse,
                        [&](std::size_t field, const json::BufferedValue& v) -> json::Parsed<void> {
                          auto n = json::read_unsigned(v, json::kU32);
                          if (!n) return json::fail_with(std::move(n).error());
                          (field == 0 ? push.spent : push.announced_pct) = static_cast<std::uint32_t>(*n);
                          return {};
                        });
  if (!read) return std::nullopt;
  return push;
}

// The doubled braces print as single ones: 12 spent and 50 percent give
// {"spent":12,"announced_pct":50}. The names must match kFields, or the text no longer decodes.
std::string encode_album_push(const AlbumPush& push) {
  return fmt::format(R"({{"spent":{},"announced_pct":{}}})", push.spent, push.announced_pct);
}

// Every byte other than an ASCII letter or digit becomes an underscore, which keeps path
// separators out of the name: "srv|Hero-1" gives srv_Hero_1.json. None when there is no data
// directory.
std::optional<std::filesystem::path> album_push_path(std::string_view character_key) {
  std::string name;
  name.reserve(character_key.size() + 5);
  for (const char c : character_key) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name.push_back(alnum ? c : '_');
  }
  name += ".json";
  const auto dir = store::data_path("album-push");
  if (!dir) return std::nullopt;
  return *dir / name;
}

// A file that cannot be read now looks like a fresh push here. Callers that must tell the two
// apart use load_for_view or look_album_push.
AlbumPush AlbumPush::load(std::string_view character_key) {
  return look_album_push(character_key).value_or(AlbumPush{});
}

tl::expected<AlbumPush, std::string> AlbumPush::load_for_view(std::string_view character_key) {
  if (auto push = look_album_push(character_key)) return *push;
  std::shared_ptr<store::StoreFile> file;
  pushes().access(character_key, [&](PushEntry& e) { file = file_of(e, character_key); });
  // The look gives none only when there is a file, so the pointer is set here.
  return tl::unexpected(file->cannot_read_now(file->path().string()));
}

// Sets the counts in memory and, if the file is readable, on disk. An unreadable file is read
// again first and joined by the larger value of each field: storing 3 when the file turns out to
// hold 40 keeps 40.
void AlbumPush::store(std::string_view character_key, std::uint32_t spent, std::uint32_t announced_pct) {
  AlbumPush push{spent, announced_pct};
  std::shared_ptr<store::StoreFile> file;
  pushes().access(character_key, [&](PushEntry& e) { file = file_of(e, character_key); });
  // Only the character's own bot writes its file, so the read again needs no lock.
  const bool again = file && !file->readable_now();
  store::Found<AlbumPush> found;
  if (again) found = file->read_again(decode_album_push);
  // Filled under the table's lock from the counts just set, and written after the lock is let go
  // so that disk work does not block the table.
  std::optional<store::Snapshot> due;
  pushes().access(character_key, [&](PushEntry& e) {
    if (again && file->take_up(found) && found.value)
      push = {std::max(push.spent, found.value->spent),
              std::max(push.announced_pct, found.value->announced_pct)};
    e.push = push;
    // Not readable since the first look: the file is kept as it is; the count goes on in memory.
    if (file && file->readable_now()) due = store::Snapshot(file->path(), encode_album_push(push));
  });
  // A write that does not land is the store file's to make again.
  if (due) file->write(*due);
}

bool album_push_allowed(const gs::GameState& state, const config::BotConfig& s, const std::string& key,
                        const korva_sf_core::clock::Clock& clock) {
  if (!s.server_start_enabled || !s.ss_use_mushrooms) return false;
  const ServerStartProgress p = progress(state);
  const bool wanted =
      guild_targets_met(p, s) && (!p.has_scrapbook || p.scrapbook_items < s.ss_scrapbook_target_items);
  // The share in hundredths of a percent: 1234 items of 2000 give 6170, which reaches a target of
  // 60 (6000). The product is taken in 64 bits, as 32 would overflow above 429496 items. A total
  // of 0 counts as no progress and avoids the division.
  const std::uint64_t hundredths =
      s.ss_scrapbook_total == 0 ? 0 : std::uint64_t{p.scrapbook_items} * 10000 / s.ss_scrapbook_total;
  const std::uint64_t target_hundredths = std::uint64_t{s.ss_album_target_pct} * 100;
  const std::optional<AlbumPush> looked = look_album_push(key);
  const AlbumPush push = looked.value_or(AlbumPush{});
  // A target of 0 percent switches this stop off.
  const bool target_reached = s.ss_album_target_pct != 0 && hundredths >= target_hundredths;
  // Comes before the returns below, so reaching the target is announced even when the push is no
  // longer wanted. Storing the announced percentage keeps the notice from repeating until the
  // target setting changes; an unread file holds it back, as it may have been given already.
  if (looked && target_reached && push.announced_pct != s.ss_album_target_pct) {
    record_notice(
        key,
        "The album reached {pct}%, with {spent} mushroom(s) spent on the push. Your thirst is your own again.",
        "success", {{"pct", std::to_string(s.ss_album_target_pct)}, {"spent", std::to_string(push.spent)}},
        clock);
    AlbumPush::store(key, push.spent, s.ss_album_target_pct);
  }
  if (!wanted || s.ss_speed == config::ServerStartSpeed::Free) return false;
  // The daily limit binds every speed that gets here except Unlimited. With 5 a day the fifth
  // spend brings the count to 5 and a sixth is refused.
  if (s.ss_speed != config::ServerStartSpeed::Unlimited &&
      album_push_spent_today(key, clock) >= s.ss_mushrooms_per_day)
    return false;
  if (target_reached) return false;
  // What the push has spent is in a file that cannot be read now, or not on disk yet: the limit stands
  // until it reads and the count is written.
  if (!looked || album_push_refuses(key)) return s.ss_album_push_mushrooms == 0;
  // A limit of 0 means no limit; with 20, the last spend is allowed at a count of 19.
  return s.ss_album_push_mushrooms == 0 || push.spent < s.ss_album_push_mushrooms;
}

// Counts one mushroom twice over, for today and for the whole push, because album_push_allowed
// checks both limits.
void record_album_push_spend(const std::string& key, const korva_sf_core::clock::Clock& clock) {
  const auto today = local_date(clock);
  memory(key).album_spent_today.access([&](auto& entry) {
    // An entry from another date is replaced by a count of 1, so nothing has to clear it at
    // midnight.
    const std::uint32_t count = entry && entry->first == today ? saturating_increment(entry->second) : 1;
    entry = std::pair(today, count);
  });
  // Load and store are separate steps, which relies on one writer per character. The announced
  // percentage is carried over so that the notice does not come again.
  const AlbumPush push = AlbumPush::load(key);
  AlbumPush::store(key, saturating_increment(push.spent), push.announced_pct);
}

// An entry from another date reads as 0 and is left for the next spend to replace.
std::uint32_t album_push_spent_today(std::string_view key, const korva_sf_core::clock::Clock& clock) {
  const auto today = local_date(clock);
  const auto entry = memory(key).album_spent_today.get();
  return entry && entry->first == today ? entry->second : 0;
}

// Picks the next guild order: a skill raise for a member, or founding a guild for a character
// without one. None means there is nothing to send now, be it that the targets are met, the price
// is out of reach or the wait goes on.
std::optional<guild::GuildOrder> guild_step(const gs::GameState& state, const config::BotConfig& s,
                                            const std::string& key, std::string_view character_name,
                                            std::string_view server_url,
                                            const korva_sf_core::clock::Clock& clock) {
  namespace command = korva_sf_core::command;
  if (!s.server_start_enabled) return std::nullopt;
  const ServerStartProgress p = progress(state);
  if (guild_targets_met(p, s)) return std::nullopt;
  if (state.guild) {
    // Clears the wait, so a character that later loses its guild starts the search from zero.
    guild_search_forget(key);
    gs::GuildSkill skill;
    std::uint16_t current = 0;
    if (p.instructor < s.ss_instructor_target) {
      skill = gs::GuildSkill::Instructor;
      current = p.instructor;
    } else if (p.treasure < s.ss_treasure_target) {
      skill = gs::GuildSkill::Treasure;
      current = p.treasure;
    } else {
      // Both skills are at their targets and only members are lacking, which no order can change.
      return std::nullopt;
    }
    const auto price = state.guild->upgrade_price.find(skill);
    const gs::GuildSkillPrice cost =
        price == state.guild->upgrade_price.end() ? gs::GuildSkillPrice{} : price->second;
    // A raise whose listed price includes mushrooms is not ordered, nor is one that the spendable
    // silver does not cover.
    if (cost.mushrooms != 0 || spendable_silver(state.character.silver, s) < cost.silver) return std::nullopt;
    const bool always = server_rules_for(server_url).guild_upgrade_cost ==
                        korva_sf_core::protocol::GuildUpgradeCost::AlwaysMushrooms;
    const auto mushrooms = guild::skill_mushrooms(state, s, key, skill, always, clock);
    if (!mushrooms) return std::nullopt;
    return guild::GuildOrder{command::GuildIncreaseSkill{.skill = skill, .current = current}, *mushrooms};
  }
  // Asked before the mode is looked at, so the wait runs in every mode and a later switch to
  // WaitThenFound counts the time already passed.
  const std::int64_t waited = guild_search_waited(key, clock);
  bool found = false;
  switch (s.ss_guild_mode) {
    case config::ServerStartGuildMode::JoinMyself:
      break;
    case config::ServerStartGuildMode::FoundNow:
      found = true;
      break;
    case config::ServerStartGuildMode::WaitThenFound:
      // With 30 minutes set, founding starts at 1800 seconds, and only if founding is allowed at
      // all.
      found = s.ss_guild_found_if_none && waited >= std::int64_t{s.ss_guild_wait_minutes} * 60;
      break;
  }
  if (!found) return std::nullopt;
  std::string name = render_guild_name(s, character_name, server_url);
  kLog.info("Server start: founding a guild as \"{}\" after waiting for one", name);
  return guild::GuildOrder{command::GuildFound{.name = std::move(name)}};
}

// Takes the first pattern that is not blank, guild_found_name before ss_guild_name, and falls back
// to the default name. For a host starting with "s12", the pattern "{name} {world}" and the name
// Hero it gives "Hero 12".
std::string render_guild_name(const config::BotConfig& s, std::string_view default_name,
                              std::string_view server_url) {
  std::string_view pattern = trim_spaces(s.guild_found_name);
  if (pattern.empty()) pattern = trim_spaces(s.ss_guild_name);
  if (pattern.empty()) return std::string(default_name);
  std::string_view host = server_url;
  for (const std::string_view scheme : {"https://", "http://"})
    if (host.starts_with(scheme)) host.remove_prefix(scheme.size());
  host = host.substr(0, host.find('/'));
  const std::string_view label = host.substr(0, host.find('.'));
  std::string world;
  for (const char c : label)
    if (c >= '0' && c <= '9') world.push_back(c);
  // A label without digits stands for the world as a whole.
  if (world.empty()) world = label;
  // The world goes in first, so a "{world}" inside the character's name stays as written.
  const std::string name =
      replace_all(replace_all(std::string(pattern), "{world}", world), "{name}", default_name);
  // Trimmed again, since an empty name can leave spaces at the edge of the pattern.
  return std::string(trim_spaces(name));
}

// Forgets only what the process holds; the files stay, and the next look reads them afresh.
void reset_album_push_for_tests() {
  pushes().clear();
}

}  // namespace korva_sf_lib::bot::server_start
