/*
 * Sends commands for a character and remembers in that character's memory which requests the game
 * refused. A send first looks for a standing hold and, if there is one, fails at once with the
 * kept words. Otherwise the command goes out: success forgets the refusal, and a failure stores a
 * hold only when the game itself refused.
 */
#include "app/bot/services/refusal_holds.h"

#include <string>

#include "app/bot/services/backoff.h"
#include "app/bot/services/gates.h"
#include "core/base/log.h"
#include "core/base/text.h"

namespace korva_sf_lib::bot {
namespace {

namespace core = korva_sf_core;

constexpr core::log::Target kLog("korva_sf_lib::bot::refusal_holds");

}  // namespace

std::string kept_words(const core::CoreError& error) {
  return core::misc::echoed(error.text());
}

// A command that yields no request text is held under its name, so two such commands with the same
// name share one hold.
std::string refused_request(const core::command::Command& command) {
  auto request = command.request_string();
  return request ? *request : command.name();
}

bool game_refused(const core::Session& session, const core::CoreError& error) {
  return session.gamestate && error.is(core::CoreError::Kind::ServerError);
}

void hold_after_refusal(const core::Session& session, std::string_view character_key,
                        std::string_view request, const core::CoreError& error,
                        const core::clock::Clock& clock) {
  if (!game_refused(session, error)) return;
  // The same words again soon after wait longer each time, as a module's own failures do.
  module::CharacterMemory& memory = module::memory_of(character_key);
  const std::string words = kept_words(error);
  // Repeats are counted against the masked, cut words, since those are what a hold stores, and are
  // read before the new hold is written. The base back-off comes from the whole error, because
  // words that ask for a longer wait may lie past the cut.
  const std::uint32_t repeats = refusal_repeats(memory, request, words, clock);
  hold_refused(memory, request, words, grown_backoff(error_backoff(error), repeats), clock);
}

bool is_shared_look(const core::command::Command& command) {
  return command.kind() == core::command::Kind::UpdateDungeons;
}

core::Result<core::gamestate::GameState*> send_unless_refused(core::Session& session,
                                                              const core::command::Command& command,
                                                              std::string_view character_key,
                                                              const core::clock::Clock& clock) {
  const std::string request = refused_request(command);
  if (auto refusal = refusal_held(module::memory_of(character_key), request, clock)) {
    kLog.debug("[{}] {}: the game refused it lately ({}); not asking again yet", character_key,
               command.name(), core::misc::echoed(*refusal));
    // This failure skips hold_after_refusal, so asking again during a hold does not lengthen it.
    return core::fail(core::CoreError::server_error(*refusal));
  }
  auto sent = core::session::send_command(session, command);
  if (sent)
    forget_refusal(module::memory_of(character_key), request);
  else
    hold_after_refusal(session, character_key, request, sent.error(), clock);
  return sent;
}

}  // namespace korva_sf_lib::bot
