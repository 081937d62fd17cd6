/*
 * Turns worn equipment into album identities, reports growth of an account's album count, and
 * keeps the Hall-of-Fame names an account has read. The previous count and the set of names both
 * sit in scrapbook_memory(key), so forgetting that memory means a new baseline and an empty set. A
 * batch of names is filtered through the set first; what is new may then go to the account's list
 * file, where append and trim share one lock per key. Nothing here loads the file back into the
 * set, so a name can be in the file more than once.
 */
#include "app/bot/arena/scrapbook/progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <system_error>
#include <unordered_map>

#include "app/bot/arena/scrapbook/scrapbook_memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/notices.h"
#include "app/config/bot_config.h"
#include "app/platform/notifications.h"
#include "app/records/battle_history.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/log.h"
#include "core/gamestate/social.h"

namespace korva_sf_lib::bot::scrapbook {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace fs = std::filesystem;

constexpr korva_sf_core::log::Target kProgressLog("korva_sf_lib::bot::scrapbook");

// The cap is tested before a batch goes in, so the set can exceed it by one batch until the next
// call clears it.
constexpr std::size_t kMaxHofNames = 50000;
constexpr std::uintmax_t kMiB = 1048576;

// The item kinds the album tracks and their slot types.
constexpr std::pair<gs::ItemType::Kind, gs::EquipmentSlot> kAlbumKinds[] = {
    {gs::ItemType::Kind::Hat, gs::EquipmentSlot::Hat},
    {gs::ItemType::Kind::BreastPlate, gs::EquipmentSlot::BreastPlate},
    {gs::ItemType::Kind::Gloves, gs::EquipmentSlot::Gloves},
    {gs::ItemType::Kind::FootWear, gs::EquipmentSlot::FootWear},
    {gs::ItemType::Kind::Weapon, gs::EquipmentSlot::Weapon},
    {gs::ItemType::Kind::Amulet, gs::EquipmentSlot::Amulet},
    {gs::ItemType::Kind::Belt, gs::EquipmentSlot::Belt},
    {gs::ItemType::Kind::Ring, gs::EquipmentSlot::Ring},
    {gs::ItemType::Kind::Talisman, gs::EquipmentSlot::Talisman},
    {gs::ItemType::Kind::Shield, gs::EquipmentSlot::Shield},
};

store::KeyedMutex g_list_files_mu;

std::string_view character_name(std::string_view key) {
  const auto bar = key.rfind('|');
  return bar == std::string_view::npos ? key : key.substr(bar + 1);
}

// Keeps the newer half: everything after the first line break at or after the middle (moved forward to a
// character boundary). The old file stays until the kept half is safely in place.
void trim_list_file(const fs::path& path, std::uint32_t max_mb) {
  std::error_code ec;
  // A max_mb of 0 counts as 1 MiB. A missing file sets ec and is left alone, as is one exactly at
  // the limit.
  const std::uintmax_t limit = std::max<std::uintmax_t>(max_mb, 1) * kMiB;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size <= limit) return;
  // A cache: names that are lost are crawled again. A list that cannot be read now is not cut.
  store::StoreFile file(store::Kind::Cache, path);
  // The list's bound is the user's: the file is read whole however large it grew past it.
  file.set_largest(std::max<std::uint64_t>(size, store::kLargestFile));
  store::ReadResult read = file.look_bytes();
  // The read may give a trimmed list whose write is still held back: that one is not cut again.
  if (read.status != store::ReadStatus::Ok || read.bytes.size() <= limit) return;
  const std::string& text = read.bytes;
  std::size_t middle = text.size() / 2;
  // UTF-8 continuation bytes have the form 10xxxxxx; stepping over them puts middle on the first
  // byte of a character, or at the end of the text.
  while (middle < text.size() && (static_cast<unsigned char>(text[middle]) & 0xC0) == 0x80)
    ++middle;
  // The line that middle falls in goes entirely, so no name is kept cut in two. With no line break
  // left, nothing is kept; the npos test is needed because npos + 1 wraps to 0 and would keep the
  // whole text.
  const std::size_t line_end = text.find('\n', middle);
  const std::string_view kept =
      line_end == std::string::npos ? std::string_view() : std::string_view(text).substr(line_end + 1);
  // A write that does not land leaves the list as it was, to be cut at the next append.
  file.write(kept);
  kProgressLog.debug("HoF names: trimmed {} from {} bytes to {}", path.string(), text.size(), kept.size());
}

void sweep_list_files(const fs::path& dir, std::uint32_t keep_days,
                      const korva_sf_core::clock::Clock& clock) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const auto now = clock.utc();
  // Widened before multiplying: in 32 bits the product would wrap from 49711 days on.
  const auto limit = std::chrono::seconds(std::int64_t{keep_days} * 86400);
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    // The data directory is shared with other files, so only names of the form hof_names_path
    // builds qualify; hof_names.txt lacks the second underscore and stays.
    if (name.size() <= 9 || !name.starts_with("hof_names_") || !name.ends_with(".txt")) continue;
    if (store::invalid_utf8_at(name)) continue;
    const auto modified = entry.last_write_time(ec);
    if (ec) continue;
    // The file clock may count from another epoch than the system clock, so its time is converted
    // before the subtraction.
    const auto modified_utc = fs::file_time_type::clock::to_sys(modified);
    if (now - modified_utc <= limit) continue;
    kProgressLog.info("HoF names: removing {} — untouched for more than {} days", entry.path().string(),
                      keep_days);
    fs::remove(entry.path(), ec);
  }
}

}  // namespace

std::vector<gs::EquipmentIdent> equipment_ident_of(const gs::Equipment& equipment) {
  std::vector<gs::EquipmentIdent> out;
  for (const auto& slot : equipment.slots) {
    if (!slot) continue;
    // The item's kind is looked up, not the slot it sits in: a weapon in the shield slot yields a
    // Weapon identity. Each kind is in the table once, so an item gives one identity or, like a
    // potion, none.
    for (const auto& [kind, typ] : kAlbumKinds) {
      if (kind != slot->typ.kind) continue;
      gs::EquipmentIdent ident;
      ident.class_ = slot->class_;
      ident.typ = typ;
      ident.model_id = slot->model_id;
      ident.color = slot->color;
      out.push_back(ident);
    }
  }
  return out;
}

std::uint32_t attribute_total_of(const gs::AttributeMap& basis, const gs::AttributeMap& additions) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < basis.values.size(); ++i)
    sum += std::uint64_t{basis.values[i]} + std::uint64_t{additions.values[i]};
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t attribute_total_of(const gs::OtherPlayer& p) {
  return attribute_total_of(p.attribute_basis, p.attribute_additions);
}

void track_album_progress(const std::string& key, std::uint64_t have, std::uint32_t target,
                          const korva_sf_core::clock::Clock& clock) {
  // The count before this one, none for the first; the new count is stored in the same step.
  const std::optional<std::uint64_t> before = scrapbook_memory(key).album_count.exchange(have);
  if (!before) {
    kProgressLog.debug("Scrapbook: baseline {} items collected", have);
    return;
  }
  const std::uint64_t prev = *before;
  // A drop says nothing, but the lower count is already stored: after 120, 118 and 121 the last
  // call reports a gain of 3, not 1.
  if (have < prev) return;
  if (have == prev) {
    kProgressLog.trace("Scrapbook: {} items collected (unchanged)", have);
    return;
  }
  const std::uint64_t gained = have - prev;
  // True only for a step that crosses the target: with 150, going from 148 to 151 matches, while
  // 151 to 152 does not because prev is already past it. The gain is still reported below.
  if (target != 0 && prev < target && target <= have) {
    kProgressLog.info("Scrapbook: reached the target of {} items ({} collected)", target, have);
    record_notice(key, "Scrapbook target reached: {have} items collected", "success",
                  {{"have", std::to_string(have)}}, clock);
    notifications::push_history(
        key, notifications::NotificationKind::ScrapbookTarget, "Scrapbook target reached",
        fmt::format("{}: {} items collected (target {})", character_name(key), have, target));
  }
  kProgressLog.info("Scrapbook: gained {} new item(s) (now {} collected)", gained, have);
  record_notice(key, "Gained {gained} new scrapbook item(s) ({have} collected)", "success",
                {{"gained", std::to_string(gained)}, {"have", std::to_string(have)}}, clock);
  const auto amount = static_cast<std::uint32_t>(std::min<std::uint64_t>(gained, UINT32_MAX));
  battle_history::credit_scrapbook_items(key, amount, clock);
  session_tally::push(key, SessionTallyKind::ScrapbookItems, amount);
}

std::string account_label(std::string_view key) {
  const auto bar = key.find('|');
  std::string_view server = bar == std::string_view::npos ? std::string_view() : key.substr(0, bar);
  const std::string_view name = bar == std::string_view::npos ? key : key.substr(bar + 1);
  // Loops, so a server part with several schemes in a row loses them all as long as the https ones
  // come first.
  while (server.starts_with("https://"))
    server.remove_prefix(8);
  while (server.starts_with("http://"))
    server.remove_prefix(7);
  server = server.substr(0, server.find('.'));
  // Needed for a host without a dot: "Local/" keeps its slash through the cut at the dot, while
  // "w9.net/" has already become "w9".
  while (server.ends_with('/'))
    server.remove_suffix(1);
  if (server.empty()) return std::string(name);
  return fmt::format("{} on {}", name, server);
}

std::optional<fs::path> hof_names_path(std::string_view key) {
  // File system calls take NUL-terminated paths and would stop at the NUL, naming another file.
  if (key.find('\0') != std::string_view::npos) return std::nullopt;
  std::string name = "hof_names_";
  // A '/' would otherwise split the name into directories. The '|' before the character name
  // stays.
  for (char c : key)
    name += (c == '/' || c == ':' || c == '.') ? '_' : c;
  name += ".txt";
  return store::data_path(name);
}

void record_hof_names(const std::string& key, const config::BotConfig& settings,
                      const std::vector<std::string>& names, const korva_sf_core::clock::Clock& clock) {
  if (names.empty() || settings.hof_names_storage == config::HofNamesStorage::Off) return;
  std::string fresh;
  std::size_t cleared = 0;
  scrapbook_memory(key).hof_names.access([&](std::set<std::string, std::less<>>& seen) {
    if (seen.size() >= kMaxHofNames) {
      cleared = seen.size();
      seen.clear();
    }
    for (const std::string& name : names)
      if (!name.empty() && seen.insert(name).second) fresh += name + "\n";
  });
  if (cleared != 0)
    kProgressLog.debug(
        "HoF name dedup set reached {} entries; clearing it. A name may be appended to the list file once more.",
        cleared);
  // SessionOnly stops here with the set already filled, whereas Off returned before touching it. A
  // batch without new names also ends here and so does not reach the sweep below.
  if (fresh.empty() || settings.hof_names_storage == config::HofNamesStorage::SessionOnly) return;
  const auto dir = store::data_dir();
  const auto path = hof_names_path(key);
  if (!dir || !path) return;
  (void)store::ensure_dir(*dir);
  {
    // The append and the trim's read and rewrite of this list go one at a time; other lists do not wait.
    auto file_lock = g_list_files_mu.lock(key);
    // Names that do not land are crawled again: a cache.
    store::append(*path, fresh);
    trim_list_file(*path, settings.hof_names_max_mb);
  }
  // One cooldown name serves all accounts, so the directory is swept at most once an hour
  // whichever account asks. The setting is tested first: at 0 the cooldown is not even started.
  if (settings.hof_names_keep_days != 0 && cooldown_elapsed("hof_names_sweep", 60, clock))
    sweep_list_files(*dir, settings.hof_names_keep_days, clock);
}

std::size_t hof_names_known(const std::string& key) {
  return scrapbook_memory(key).hof_names.read([](const auto& seen) { return seen.size(); });
}

}  // namespace korva_sf_lib::bot::scrapbook
