/*
 * Keeps two process-wide tables by character key, one of notices and one of tally entries, each
 * behind its own mutex. Writers take the lock, then store nothing if the mutex is marked broken.
 * Reading notices copies a list and leaves it in place, while taking a tally hands the list over.
 * No function holds both locks at once, so there is no lock order to keep.
 */
#include "app/bot/services/notices.h"

#include <map>

#include "app/records/marked_mutex.h"

namespace korva_sf_lib::bot {
namespace {

constexpr std::size_t kNoticesPerAccount = 100;

struct NoticeStore {
  MarkedMutex mu;
  std::map<std::string, std::vector<Notice>> lists;
};
NoticeStore& notice_store() {
  static NoticeStore s;
  return s;
}

struct TallyStore {
  MarkedMutex mu;
  std::map<std::string, std::vector<session_tally::Entry>> lists;
};
TallyStore& tally_store() {
  static TallyStore s;
  return s;
}

std::int64_t epoch_ms(korva_sf_core::clock::UtcTime t) {
  return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

}  // namespace

void record_notice(const std::string& character_key, std::string template_text, std::string kind,
                   std::vector<std::pair<std::string, std::string>> params,
                   const korva_sf_core::clock::Clock& clock) {
  // The stamp is taken before the lock, so with concurrent callers the list follows the order of
  // insertion, which can differ from that of the stamps.
  Notice n{std::move(template_text), std::move(kind), std::move(params), epoch_ms(clock.utc())};
  auto& s = notice_store();
  MarkedMutex::Guard lock(s.mu);
  if (s.mu.broken()) return;
  auto& list = s.lists[character_key];
  list.push_back(std::move(n));
  if (list.size() > kNoticesPerAccount)
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kNoticesPerAccount));
}

std::vector<Notice> notices(const std::string& character_key) {
  auto& s = notice_store();
  MarkedMutex::Guard lock(s.mu);
  // Unlike the writers, this still reads the list when the mutex is marked broken.
  auto it = s.lists.find(character_key);
  return it == s.lists.end() ? std::vector<Notice>{} : it->second;
}

namespace session_tally {

void push(const std::string& character_key, SessionTallyKind kind, std::uint32_t amount) {
  auto& s = tally_store();
  MarkedMutex::Guard lock(s.mu);
  if (s.mu.broken()) return;
  s.lists[character_key].emplace_back(static_cast<std::uint32_t>(kind), amount);
}

std::optional<std::vector<Entry>> take(const std::string& character_key) {
  auto& s = tally_store();
  MarkedMutex::Guard lock(s.mu);
  if (s.mu.broken()) return std::nullopt;
  auto it = s.lists.find(character_key);
  if (it == s.lists.end()) return std::vector<Entry>{};
  // The key stays in the map with an empty vector, ready for the next push.
  return std::exchange(it->second, {});
}

}  // namespace session_tally

void reset_notices_for_tests() {
  {
    auto& s = notice_store();
    MarkedMutex::Guard lock(s.mu);
    s.lists.clear();
  }
  // The inner scope has released the guard, so this thread no longer holds the mutex when it is
  // reset.
  notice_store().mu.reset();
  auto& t = tally_store();
  {
    MarkedMutex::Guard lock(t.mu);
    t.lists.clear();
  }
  t.mu.reset();
}

}  // namespace korva_sf_lib::bot
