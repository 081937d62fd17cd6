#include "core/base/log_secrets.h"

#include <algorithm>

#include "core/base/escape.h"

namespace korva_sf_core::log {
namespace {

thread_local const SecretScope* t_scope = nullptr;

// Shorter values (the zero ids' pieces, a small number) would mask ordinary text.
constexpr std::size_t kShortest = 8;

constexpr std::string_view kShown = "<redacted>";

char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A text as a server or a URL may have re-encoded what it quotes: "%XX" decoded and ASCII letters
// folded to lower case; `from[i]` is where byte i began in the text, `from[size]` the text's end.
struct Folded {
  std::string text;
  std::vector<std::size_t> from;
};

Folded folded(std::string_view text) {
  Folded f;
  f.text.reserve(text.size());
  f.from.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    f.from.push_back(i);
    int hi = 0, lo = 0;
    if (text[i] == '%' && i + 2 < text.size() && (hi = hex_digit(text[i + 1])) >= 0 &&
        (lo = hex_digit(text[i + 2])) >= 0) {
      f.text.push_back(fold(static_cast<char>(hi * 16 + lo)));
      i += 3;
    } else {
      f.text.push_back(fold(text[i]));
      ++i;
    }
  }
  f.from.push_back(text.size());
  return f;
}

std::string folded_text(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = fold(c);
  return out;
}

// A base64 text in both alphabets (URL-safe and plain), folded.
void add_base64_forms(std::string b64, std::vector<std::string>& forms) {
  forms.push_back(folded_text(b64));
  for (char& c : b64) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  forms.push_back(folded_text(b64));
}

// The forms of one secret looked for, folded: the value itself and its base64 (plain and URL-safe
// alphabets, padding left off so either way of ending matches). Inside the base64 of a longer text
// ("sid=<secret>&..."), the secret starts at one of the three places of a 3-byte group, and only the
// characters drawn from its own bytes alone are the same whatever surrounds it: those are looked for
// for each of the three.
void add_forms(std::string_view secret, std::vector<std::string>& forms) {
  forms.push_back(folded_text(secret));
  std::string b64 = escape::base64_url(secret);
  while (!b64.empty() && b64.back() == '=')
    b64.pop_back();
  add_base64_forms(std::move(b64), forms);
  for (std::size_t lead = 0; lead < 3; ++lead) {
    const std::string shifted = escape::base64_url(std::string(lead, '\0') + std::string(secret));
    const std::size_t first = (8 * lead + 5) / 6;            // the first character after the lead
    const std::size_t end = 8 * (lead + secret.size()) / 6;  // past the last one the secret fills
    add_base64_forms(shifted.substr(first, end - first), forms);
  }
}

}  // namespace

bool maskable(std::string_view value, IsPublic is_public) {
  return value.size() >= kShortest && (is_public == nullptr || !is_public(value));
}

SecretScope::SecretScope(std::vector<const std::string*> secrets, IsPublic is_public, Derived derived)
    : outer_(t_scope), secrets_(std::move(secrets)), is_public_(is_public), derived_(std::move(derived)) {
  t_scope = this;
}

SecretScope::~SecretScope() {
  t_scope = outer_;
}

std::optional<std::string> mask_secrets(std::string_view text) {
  if (t_scope == nullptr) return std::nullopt;
  std::vector<std::string> forms;
  for (const SecretScope* scope = t_scope; scope != nullptr; scope = scope->outer_) {
    for (const std::string* secret : scope->secrets_)
      if (secret != nullptr && maskable(*secret, scope->is_public_)) add_forms(*secret, forms);
    if (scope->derived_) {
      std::vector<std::string> derived;
      scope->derived_(derived);
      for (const std::string& secret : derived)
        add_forms(secret, forms);
    }
  }
  if (forms.empty()) return std::nullopt;

  const Folded f = folded(text);
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // in `text`
  for (const std::string& form : forms)
    for (std::size_t at = f.text.find(form); at != std::string::npos; at = f.text.find(form, at + 1))
      spans.emplace_back(f.from[at], f.from[at + form.size()]);
  if (spans.empty()) return std::nullopt;
  std::sort(spans.begin(), spans.end());
  std::string out;
  std::size_t done = 0;
  for (std::size_t i = 0; i < spans.size();) {
    auto [begin, end] = spans[i];
    for (++i; i < spans.size() && spans[i].first <= end; ++i)
      end = std::max(end, spans[i].second);
    out.append(text.substr(done, begin - done)).append(kShown);
    done = end;
  }
  out.append(text.substr(done));
  return out;
}

CoreError mask_secrets(const CoreError& e) {
  return e.with_outside_texts([](const std::string& text) { return mask_secrets(text).value_or(text); });
}

}  // namespace korva_sf_core::log
