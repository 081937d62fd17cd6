#include "app/bot/upkeep/item/locks.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/value.h"

namespace korva_sf_lib::bot::item {

namespace json = korva_sf_core::json;

namespace {

constexpr std::string_view kFileName = "item_locks.json";

struct LockCache {
  std::mutex mu;
  bool looked = false;
  // The lock file from the first look on (none without a data directory). A guard: while it cannot be
  // read, every item is locked, and it is read again at the next look.
  std::optional<store::StoreFile> source;
  LockFile file;
};

LockCache& lock_cache() {
  static LockCache c;
  return c;
}

// Under the cache's lock: the locks as the file gives them, read on the first call and again while the
// file cannot be read.
void load_locked(LockCache& c) {
  auto take = [&](auto found) { c.file = std::move(found.value).value_or(LockFile{}); };
  if (c.looked) {
    if (c.source) c.source->ready(&LockFile::parse, take);
    return;
  }
  c.looked = true;
  auto path = store::data_path(kFileName);
  if (!path) return;
  c.source.emplace(store::Kind::Guard, std::move(*path));
  take(c.source->look(&LockFile::parse));
}

}  // namespace

std::string fmt_item_key(const korva_sf_core::command::ItemCommandIdent& ident) {
  return fmt::format("{}/{}/{}/{}", ident.typ, ident.full_model_id, ident.price, ident.mush_price);
}

bool LockFile::visit_map(const json::BufferedValue& value,
                         std::map<std::string, std::vector<std::string>, std::less<>>& out) {
  if (!value.is_object()) return false;
  for (const json::Member& m : value.as_object()) {
    if (!m.value.is_array()) return false;
    std::vector<std::string> keys;
    for (const json::BufferedValue& k : m.value.as_array()) {
      if (!k.is_string()) return false;
      keys.push_back(k.as_string());
    }
    // A character named twice: the later list stands.
    out[m.key] = std::move(keys);
  }
  return true;
}

std::optional<LockFile> LockFile::parse(std::string_view text) {
  const json::Parsed<json::BufferedValue> value = json::parse(text);
  if (!value) return std::nullopt;
  static constexpr std::string_view kFields[] = {"accounts"};
  LockFile file;
  const json::Parsed<void> read =
      json::read_record(*value, "struct LockFile", kFields, json::Missing::Refuse,
                        [&](std::size_t, const json::BufferedValue& accounts) -> json::Parsed<void> {
                          if (!visit_map(accounts, file.accounts)) return json::fail_with("wrong shape");
                          return {};
                        });
  if (!read) return std::nullopt;
  return file;
}

bool LockFile::locked(std::string_view character_key, std::string_view item_key) const {
  auto it = accounts.find(character_key);
  if (it == accounts.end()) return false;
  return std::find(it->second.begin(), it->second.end(), item_key) != it->second.end();
}

bool item_locked(std::string_view character_key, std::string_view item_key) {
  auto& c = lock_cache();
  std::lock_guard lock(c.mu);
  load_locked(c);
  return (c.source && c.source->refuses()) || c.file.locked(character_key, item_key);
}

void reset_item_locks_for_tests() {
  auto& c = lock_cache();
  std::lock_guard lock(c.mu);
  c.looked = false;
  c.source.reset();
  c.file = LockFile{};
}

}  // namespace korva_sf_lib::bot::item
