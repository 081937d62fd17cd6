// The back-off of a module error, chosen by the words of its text and grown while the same text repeats.
// The loop holds a failing module back by it; refused requests are held back by it across modules.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/base/error.h"

namespace korva_sf_lib::bot {

// A module error's back-off, chosen by the words of its whole text (never by the display, which cuts the
// server's words).
std::chrono::seconds error_backoff(const korva_sf_core::CoreError& error);
// The back-off of a module that failed with the same text `repeats` times in a row before: the table's
// value doubled for each, up to an hour (or the table's value where that is longer).
std::chrono::seconds grown_backoff(std::chrono::seconds base, std::uint32_t repeats);

}  // namespace korva_sf_lib::bot
