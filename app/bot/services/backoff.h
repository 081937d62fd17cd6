// The back-off of a module error, chosen by the words of its text and grown while the same text repeats.
// The loop holds a failing module back by it; refused requests are held back by it across modules.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace korva_sf_lib::bot {

// A module error's back-off, chosen by its text.
std::chrono::seconds error_backoff(std::string_view error_text);
// The back-off of a module that failed with the same text `repeats` times in a row before: the table's
// value doubled for each, up to an hour (or the table's value where that is longer).
std::chrono::seconds grown_backoff(std::chrono::seconds base, std::uint32_t repeats);

}  // namespace korva_sf_lib::bot
