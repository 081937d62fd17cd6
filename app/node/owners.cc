/*
 * Keeps one process-wide table of which account owns each character and uses it to address battle
 * records. battle_sink asks for the owner at the moment it sends, so a batch goes to the account
 * registered then. Lookups share the lock; changes take it alone.
 */
#include "app/node/owners.h"

#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "app/records/battle_history.h"
#include "core/base/log.h"

namespace korva_sf_lib::node {
namespace {

constexpr korva_sf_core::log::Target kOwnersLog("korva_sf_lib::node");

struct Registry {
  std::shared_mutex mu;
  std::unordered_map<std::string, std::string> owners;
};

// A local static is built on first use, and the language makes that safe when several threads
// arrive together.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void register_character_owners(std::string_view account_id, const std::vector<std::string>& char_ids) {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  // Assignment replaces an earlier owner, so the latest registration wins.
  for (const auto& c : char_ids)
    r.owners[c] = std::string(account_id);
}

void forget_account_owners(std::string_view account_id) {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  // Matches on the account and not on the character: if n@h went from a1 to a2, forgetting a1
  // leaves it in place.
  std::erase_if(r.owners, [&](const auto& kv) { return kv.second == account_id; });
}

std::optional<std::string> owner_of(std::string_view char_id) {
  auto& r = registry();
  std::shared_lock lock(r.mu);
  auto it = r.owners.find(std::string(char_id));
  if (it == r.owners.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released.
  return it->second;
}

void reset_owners_for_tests() {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  r.owners.clear();
}

void battle_sink(const OutgoingChannel::WeakSender& queue, const std::string& char_id,
                 const std::vector<battle_history::BattleRecord>& records) {
  auto tx = queue.upgrade();
  if (!tx) return;
  auto owner = owner_of(char_id);
  if (!owner) {
    kOwnersLog.debug("battle sink: no owner for {}; dropping {} record(s)", char_id, records.size());
    return;
  }
  // Joins the encoded records into one JSON array; an empty batch gives [].
  std::string list = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) list.push_back(',');
    battle_history::encode_record_to(list, records[i]);
  }
  list.push_back(']');
  tx->send(out::Battles{*owner, char_id, std::move(list)});
}

}  // namespace korva_sf_lib::node
