// Secrets a thread must never log. While a scope lives, every line the thread logs shows each of the
// scope's values as "<redacted>", whatever server text quoted them (an error page echoing the request, a
// number that failed to read). A session opens one around its exchanges with its server, naming its own
// session id, keys and credential hashes; the errors it hands back are masked the same way, so a line
// logged later from such an error shows no secret either.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace korva_sf_core {
struct Session;
}

namespace korva_sf_core::log {

class SecretScope {
 public:
  // The values are read when a line is logged, so a session id renewed inside the scope is covered.
  explicit SecretScope(std::vector<const std::string*> secrets);
  // The session's id, crypto id, crypto key and the hash or token it logs in with.
  explicit SecretScope(const Session& session);
  ~SecretScope();
  SecretScope(const SecretScope&) = delete;
  SecretScope& operator=(const SecretScope&) = delete;

 private:
  friend std::optional<std::string> mask_secrets(std::string_view text);
  const SecretScope* outer_;
  std::vector<const std::string*> secrets_;
  const Session* session_ = nullptr;  // a session that logs in with a password hash
};

// `text` with every secret of this thread's scopes replaced by "<redacted>"; none when no secret occurs.
// A secret is found in any letter case, "%XX"-encoded in part or whole, and as base64, of the bare value
// or inside the base64 of a longer text (there the characters drawn from the secret's bytes alone); a
// session that logs in with a password hash also has its login hash masked.
std::optional<std::string> mask_secrets(std::string_view text);
// The same error with its quoted server texts masked.
CoreError mask_secrets(const CoreError& error);

}  // namespace korva_sf_core::log
