// Refused requests held back across modules and steps: a request the game refused does not go out again,
// from whichever module or step would send it, before the back-off its words ask for has passed.
#pragma once

#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/command/command.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot {

// Whether the game refused the request: its answer was a refusal and the session kept its state. A lost or
// unreadable answer, a dropped session or a stop's cancel is none.
bool game_refused(const korva_sf_core::Session& session, const korva_sf_core::CoreError& error);

// Holds the character's `request` after it failed when the game refused it (the session kept its state),
// for the back-off the loop gives a module failing with the same words. Lost answers hold nothing.
void hold_after_refusal(const korva_sf_core::Session& session, std::string_view character_key,
                        std::string_view request, const korva_sf_core::CoreError& error,
                        const korva_sf_core::clock::Clock& clock);

// The server's words of a refusal as a hold keeps them for the process: masked and cut as the log shows
// them. A hold compares them with the next refusal's and gives them back while it stands; its back-off is
// read from the whole words when it is made.
std::string kept_words(const korva_sf_core::CoreError& error);

// What a refused request is held by, in the character's memory: the request's text.
std::string refused_request(const korva_sf_core::command::Command& command);

// The looks several modules send alike (the dungeon list).
bool is_shared_look(const korva_sf_core::command::Command& command);

// Sends a command unless the game refused the same request lately: then it fails with that refusal
// without going out. A refusal now holds the request for everyone.
korva_sf_core::Result<korva_sf_core::gamestate::GameState*> send_unless_refused(
    korva_sf_core::Session& session, const korva_sf_core::command::Command& command,
    std::string_view character_key, const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot
