/*
 * Joins a name and a URL's host with '@': Hero on a URL without a host gives Hero@unknown.
 */
#include "app/bot/module/character_id.h"

#include "core/protocol/url.h"

namespace korva_sf_lib::node {

std::string character_id(std::string_view name, const korva_sf_core::protocol::Url& server_url) {
  std::string id(name);
  id += '@';
  id += server_url.has_host() ? server_url.host() : std::string("unknown");
  return id;
}

}  // namespace korva_sf_lib::node
