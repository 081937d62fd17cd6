// One character's game session behind its own read/write lock, shared by the node's table, its reports
// and queries, and the character's bot.
// It sits with the engine, the lowest code that holds one, and keeps the node's namespace.
#pragma once

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

#include "core/session/session.h"

namespace korva_sf_lib::node {

// Writers are game commands, actions and the bot's modules; readers the queries and the reports, which
// only ever try the lock. A bot holds the write lock across its requests, so the node's main loop waits
// for the lock only until a deadline (`session_deadline`) and then says the character is busy.
struct SharedSession {
  explicit SharedSession(korva_sf_core::Session s)
      : server_url(s.server_url), name(s.log_label()), session(std::move(s)) {}
  // The session's server and character name, fixed for its life: read without the lock.
  const korva_sf_core::protocol::Url server_url;
  const std::string name;
  std::shared_timed_mutex lock;
  korva_sf_core::Session session;
};
using SessionHandle = std::shared_ptr<SharedSession>;

// How long the main loop waits for a session that another thread holds.
inline constexpr std::chrono::milliseconds kSessionWait{1000};
using SessionDeadline = std::chrono::steady_clock::time_point;
inline SessionDeadline session_deadline() {
  return std::chrono::steady_clock::now() + kSessionWait;
}

}  // namespace korva_sf_lib::node
