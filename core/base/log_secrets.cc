#include "core/base/log_secrets.h"

#include <variant>

#include "core/protocol/protocol.h"
#include "core/session/session.h"

namespace korva_sf_core::log {
namespace {

thread_local const SecretScope* t_scope = nullptr;

// Shorter values (the zero ids' pieces, a small number) would mask ordinary text.
constexpr std::size_t kShortest = 8;

constexpr std::string_view kShown = "<redacted>";

}  // namespace

SecretScope::SecretScope(std::vector<const std::string*> secrets)
    : outer_(t_scope), secrets_(std::move(secrets)) {
  t_scope = this;
}

SecretScope::SecretScope(const Session& s)
    : SecretScope(std::vector<const std::string*>{&s.session_id, &s.crypto_id, &s.crypto_key}) {
  if (const auto* r = std::get_if<RegularCredentials>(&s.credentials))
    secrets_.push_back(&r->pw_hash);
  else if (const auto* sso = std::get_if<SsoCredentials>(&s.credentials))
    secrets_.push_back(&sso->bearer_token);
}

SecretScope::~SecretScope() {
  t_scope = outer_;
}

std::optional<std::string> mask_secrets(std::string_view text) {
  std::optional<std::string> out;
  for (const SecretScope* scope = t_scope; scope != nullptr; scope = scope->outer_) {
    for (const std::string* secret : scope->secrets_) {
      if (secret == nullptr || secret->size() < kShortest || *secret == session::kZeroSessionId ||
          *secret == session::kZeroCryptoId || *secret == protocol::settings().default_crypto_key)
        continue;
      std::string_view now = out ? std::string_view(*out) : text;
      std::size_t at = now.find(*secret);
      if (at == std::string_view::npos) continue;
      std::string masked;
      std::size_t from = 0;
      for (; at != std::string_view::npos; at = now.find(*secret, from)) {
        masked.append(now.substr(from, at - from)).append(kShown);
        from = at + secret->size();
      }
      masked.append(now.substr(from));
      out = std::move(masked);
    }
  }
  return out;
}

CoreError mask_secrets(const CoreError& e) {
  auto masked = [](const std::string& text) { return mask_secrets(text).value_or(text); };
  using Kind = CoreError::Kind;
  switch (e.kind()) {
    case Kind::ParseFailed:
      return CoreError::parse_failed(e.name(), masked(e.value()));
    case Kind::ServerError:
      return CoreError::server_error(masked(e.text()));
    case Kind::ResponseTooShort:
      return CoreError::response_too_short(e.name(), e.index(), masked(e.response()));
    case Kind::Multiple: {
      std::vector<CoreError> inner;
      inner.reserve(e.errors().size());
      for (const CoreError& one : e.errors())
        inner.push_back(mask_secrets(one));
      return CoreError::multiple(std::move(inner));
    }
    default:
      return e;
  }
}

}  // namespace korva_sf_core::log
