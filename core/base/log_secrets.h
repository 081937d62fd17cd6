// Secrets a thread must never log. While a scope lives, every line the thread logs shows each of the
// scope's values as "<redacted>", whatever server text quoted them (an error page echoing the request, a
// number that failed to read). A session opens one around its exchanges with its server (the session
// builds it, naming its own session id, keys and credential hashes); the errors it hands back are masked
// the same way, so a line logged later from such an error shows no secret either.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace korva_sf_core::log {

// Values that stand where a secret would but are public (the keys every logged-out session holds).
using IsPublic = bool (*)(std::string_view value);

// Whether a scope masks `value`: not when it is short enough to mask ordinary text, nor when public.
bool maskable(std::string_view value, IsPublic is_public);

class SecretScope {
 public:
  // Secrets made afresh when a line is logged from values that change meanwhile (a login hash from the
  // password hash and the login count), added to `out`.
  using Derived = std::function<void(std::vector<std::string>& out)>;

  // The values are read when a line is logged, so a session id renewed inside the scope is covered.
  explicit SecretScope(std::vector<const std::string*> secrets, IsPublic is_public = nullptr,
                       Derived derived = nullptr);
  ~SecretScope();
  SecretScope(const SecretScope&) = delete;
  SecretScope& operator=(const SecretScope&) = delete;

 private:
  friend std::optional<std::string> mask_secrets(std::string_view text);
  const SecretScope* outer_;
  std::vector<const std::string*> secrets_;
  IsPublic is_public_;
  Derived derived_;
};

// `text` with every secret of this thread's scopes replaced by "<redacted>"; none when no secret occurs.
// A secret is found in any letter case, "%XX"-encoded in part or whole, and as base64, of the bare value
// or inside the base64 of a longer text (there the characters drawn from the secret's bytes alone).
std::optional<std::string> mask_secrets(std::string_view text);
// The same error with its quoted server texts masked.
CoreError mask_secrets(const CoreError& error);

}  // namespace korva_sf_core::log
