#include "app/bot/services/refusal_holds.h"

#include <string>

#include "app/bot/services/backoff.h"
#include "app/bot/services/gates.h"
#include "core/base/log.h"

namespace korva_sf_lib::bot {
namespace {

namespace core = korva_sf_core;

constexpr core::log::Target kLog("korva_sf_lib::bot::refusal_holds");

}  // namespace

std::string refused_request_key(std::string_view character_key, const core::command::Command& command) {
  auto request = command.request_string();
  return std::string(character_key) + "|refused|" + (request ? *request : command.name());
}

void hold_after_refusal(const core::Session& session, std::string_view key, const core::CoreError& error,
                        const core::clock::Clock& clock) {
  if (!session.gamestate || !error.is(core::CoreError::Kind::ServerError)) return;
  // The same words again soon after wait longer each time, as a module's own failures do.
  const std::uint32_t repeats = refusal_repeats(key, error.text(), clock);
  hold_refused(key, error.text(), grown_backoff(error_backoff(error.to_string()), repeats), clock);
}

bool is_shared_look(const core::command::Command& command) {
  return command.kind() == core::command::Kind::UpdateDungeons;
}

core::Result<core::gamestate::GameState*> send_unless_refused(core::Session& session,
                                                              const core::command::Command& command,
                                                              std::string_view character_key,
                                                              const core::clock::Clock& clock) {
  const std::string key = refused_request_key(character_key, command);
  if (auto refusal = refusal_held(key, clock)) {
    kLog.debug("[{}] {}: the game refused it lately ({}); not asking again yet", character_key,
               command.name(), *refusal);
    return core::fail(core::CoreError::server_error(*refusal));
  }
  auto sent = core::session::send_command(session, command);
  if (sent)
    forget_refusal(key);
  else
    hold_after_refusal(session, key, sent.error(), clock);
  return sent;
}

}  // namespace korva_sf_lib::bot
