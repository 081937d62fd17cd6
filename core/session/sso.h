// The operator's single sign-on: logs an account in at its JSON web API (access token and uuid), reads
// the operator's server list and the account's characters, and builds one game session per character.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/session/http_client.h"
#include "core/session/session.h"

namespace korva_sf_core::sso {

// The operator's endpoints and OAuth client id. Set at start-up; tests point them at loopback fakes.
struct Settings {
  std::string sso_base = "https://sso.playa-games.com";
  std::string web_base = "https://www.sfgame.net";
  std::string client_id = "p7k2vq9rxm4dz8hw3ncb6tj5yf1lsg0eoaur";
};

const Settings& settings();
void set_settings(Settings s);

struct SSOAccount {
  std::string username;
  std::string uuid;
  std::string access_token;  // empty until the first login
  std::optional<std::string> pw_hash;
  // The plain password, when known: never sent, only masked in whatever the sign-on quotes back.
  std::string password;
  ConnectionOptions options;
  std::shared_ptr<HttpClient> client;
};

// One account's state shared by all its sessions; a renewal holds `mu` across its request.
class SharedAccount {
 public:
  explicit SharedAccount(SSOAccount a) : account(std::move(a)) {}
  std::mutex mu;
  SSOAccount account;
};

using Form = std::map<std::string, std::string>;

// `params` are already written as "name=value"; with params the call is a form POST, else a GET.
Result<nlohmann::json> api_request(const SSOAccount& account, std::string_view path,
                                   const std::vector<std::string>* params, const Form& form);
// The caller holds the account exclusively.
Result<void> refresh_login(SSOAccount& account);
Result<std::vector<Result<Session>>> list_characters(const std::shared_ptr<SharedAccount>& account,
                                                     const clock::Clock& clock = clock::system_clock());

std::optional<std::string> value_text(const nlohmann::json& value);
// The diagnostic rendering used in error texts; members whose names are secret are withheld.
std::string diagnostic(const nlohmann::json& value);
// A plain DNS name: labels of letters, digits and '-', separated by single dots.
bool is_bare_dns_name(std::string_view host);

}  // namespace korva_sf_core::sso
