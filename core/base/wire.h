// The request journal: an optional JSON-lines record of each character's traffic with the game
// servers (commands, answers with secrets blanked, failures), switched on by KORVA_WIRE_JOURNAL and
// narrowed by KORVA_WIRE_JOURNAL_ONLY. Also the private append-only side files it shares with the
// old-server map log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/clock.h"

namespace korva_sf_core::wire {

// Runs the once-per-process set-up if needed; true when a journal file is configured.
bool enabled();

bool accepts(std::string_view what);
// `kind` is "out", "in" or "err".
std::string format_entry(std::string_view label, std::string_view kind, std::string_view what,
                         std::optional<std::string_view> body,
                         const clock::Clock& clock = clock::system_clock());
void append_entry(std::string_view line);
void journal_exchange(std::string_view label, std::string_view what, std::string_view body);

// The one rule for what is secret in an answer: a key, cut at its first '.' or '(', that holds (in any
// letter case) one of the words of session ids, crypto keys, tokens, e-mail addresses or passwords.
// Every log line and error text that shows answer keys asks it.
bool is_secret_key(std::string_view key);
// Whether the text holds one of those words anywhere (for texts that are not "key:value" pieces).
bool holds_secret_word(std::string_view text);
// A secret's value as it is written in place of the value.
inline constexpr std::string_view kRedacted = "<redacted>";

// A secret key quoted inside a text that is no "key:value" piece of its own ("... The response is:
// sessionid:..."): where the word starts and the word cut as a key. None when the text quotes none.
std::optional<std::pair<std::size_t, std::string_view>> quoted_secret(std::string_view piece);

// The body as journaled before cutting: every piece whose key names a secret becomes "key:<redacted>".
std::string redact(std::string_view body);
std::string json_escape(std::string_view text);
// RFC 3339 local time with offset and only the fraction digits that are needed.
std::string rfc3339_local(const clock::Clock& clock);

// Replaces the set-up as if the environment had said so (tests; nothing else may call it).
void set_up_for_testing(std::optional<std::filesystem::path> path, std::optional<std::string> filter);

// Private side files: directories 0700; the files (0600) are appended with `append_file::append_to`, one
// write per line so concurrent lines never mix.
void create_private_dirs(const std::filesystem::path& dir);

}  // namespace korva_sf_core::wire
