#include "app/bot/services/event_log.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "app/records/store.h"
#include "core/base/log.h"
#include "core/gamestate/game_state.h"
#include "core/json/writer.h"

namespace korva_sf_lib::bot::event_log {
namespace {

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::bot::event_log");

struct LastEvents {
  std::mutex mu;
  std::map<std::string, std::set<std::string>, std::less<>> by_server;
  // Lines queued under `mu` in the order the sets changed, appended under `file_mu` in that order.
  std::string queued;
  std::mutex file_mu;
};
LastEvents& last_events() {
  static LastEvents l;
  return l;
}

}  // namespace

std::optional<std::filesystem::path> log_path() {
  return store::data_path("event-log.jsonl");
}

std::string line(korva_sf_core::clock::UtcTime at, const std::set<std::string>& events,
                 std::string_view server) {
  std::string out;
  korva_sf_core::json::Writer w(out);
  w.begin_object().key("at").string(store::format_rfc3339(at)).key("events").begin_array();
  for (const auto& e : events)
    w.string(e);
  w.end_array().key("server").string(server).end_object();
  out += '\n';
  return out;
}

std::set<std::string> running_events(const korva_sf_core::gamestate::GameState& state) {
  std::set<std::string> events;
  for (auto e : state.specials.events)
    events.emplace(korva_sf_core::gamestate::variant_name(e));
  return events;
}

void record(const std::set<std::string>& events, std::string_view server_url,
            const korva_sf_core::clock::Clock& clock) {
  // Characters of one server race here, and the file's last line must be what the set holds: the line is
  // queued under the set's lock and the queue goes to the file in its order, after that lock is let go.
  auto& l = last_events();
  {
    std::lock_guard lock(l.mu);
    auto it = l.by_server.find(server_url);
    if (it != l.by_server.end() && it->second == events) return;
    l.by_server.insert_or_assign(std::string(server_url), events);
    l.queued += line(clock.utc(), events, server_url);
  }
  if (events.empty())
    kLog.info("Events on {}: none running", server_url);
  else
    kLog.info("Events on {}: {}", server_url, fmt::join(events, ", "));
  std::lock_guard file_lock(l.file_mu);
  std::string lines;
  {
    std::lock_guard lock(l.mu);
    lines.swap(l.queued);
  }
  if (lines.empty()) return;
  if (auto path = log_path(); path && store::ensure_dir(path->parent_path())) store::append(*path, lines);
}

void record(const korva_sf_core::gamestate::GameState& state, std::string_view server_url,
            const korva_sf_core::clock::Clock& clock) {
  record(running_events(state), server_url, clock);
}

void reset_for_tests() {
  auto& l = last_events();
  std::lock_guard lock(l.mu);
  l.by_server.clear();
  l.queued.clear();
}

}  // namespace korva_sf_lib::bot::event_log
