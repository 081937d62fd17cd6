// The character id the node announces in "chars" and keys its table with, and the bot labels its log
// lines with: the character's name and its server's host.
#pragma once

#include <string>
#include <string_view>

namespace korva_sf_core::protocol {
class Url;
}

namespace korva_sf_lib::node {

// "name@host", with "unknown" for a URL without a host.
std::string character_id(std::string_view name, const korva_sf_core::protocol::Url& server_url);

}  // namespace korva_sf_lib::node
