// The account token of the maker's web service: from the environment (KVR_ACCOUNT_TOKEN) or else from
// "auth.json" in the data directory. Read afresh on every call, never cached, never logged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korva_sf_lib::account_token {

// "auth.json" in the data directory; none without a configuration directory.
std::optional<std::filesystem::path> auth_file_path();

// The environment value when it is valid UTF-8 and not blank, else the file's text (plain text, not
// JSON), each trimmed of white space at both ends; none when neither gives a non-empty token.
std::optional<std::string> load();

}  // namespace korva_sf_lib::account_token
