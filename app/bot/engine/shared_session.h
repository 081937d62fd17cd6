// One character's game session behind its own read/write lock, shared by the node's table, its reports
// and queries, and the character's bot.
// It sits with the engine, the lowest code that holds one, and keeps the node's namespace.
#pragma once

#include <memory>
#include <shared_mutex>
#include <utility>

#include "core/session/session.h"

namespace korva_sf_lib::node {

// Writers are game commands, actions and the bot's modules; readers the queries and the reports, which
// only ever try the lock.
struct SharedSession {
  explicit SharedSession(korva_sf_core::Session s) : session(std::move(s)) {}
  std::shared_mutex lock;
  korva_sf_core::Session session;
};
using SessionHandle = std::shared_ptr<SharedSession>;

}  // namespace korva_sf_lib::node
