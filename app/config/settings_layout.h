// The description of the controller's settings page (tabs, sections, one field per shown settings key,
// texts and their translations), stored in the program as gzip, and the answer built from it for one
// language.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace korva_sf_lib::config {

// The stored document without "texte", with "language" set to the code as given and "text" holding that
// language's dictionary (an empty object for a code without one: matched byte for byte, no fallback).
// Enumeration fields without options get every variant of their enumeration. The error is a text
// starting "settings layout: ". The stored document is read once, on the first call.
tl::expected<nlohmann::json, std::string> settings_layout(std::string_view language);

// The same for the given gzip member instead of the stored one, read afresh on every call.
tl::expected<nlohmann::json, std::string> settings_layout_from(std::string_view gzip_member,
                                                               std::string_view language);

// The stored gzip member.
std::string_view stored_settings_layout();

}  // namespace korva_sf_lib::config
