/*
 * Turns argument values into the forms a request carries: hexadecimal SHA-1 digests, salted
 * password hashes and escaped text. The one-argument password hash takes its salt from
 * process-wide settings; the others depend on their arguments alone. Those settings are read and
 * replaced under one mutex, and readers get a copy, so a later change does not touch what they
 * hold.
 */
#include "core/command/command_args.h"

#include <openssl/evp.h>

#include <array>
#include <mutex>
#include <stdexcept>

namespace korva_sf_core::command {

namespace {

std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}

// Callers hold settings_mutex() while they use the reference.
Settings& settings_slot() {
  static Settings s;
  return s;
}

}  // namespace

Settings settings() {
  std::lock_guard lock(settings_mutex());
  return settings_slot();
}

void set_settings(Settings s) {
  std::lock_guard lock(settings_mutex());
  settings_slot() = std::move(s);
}

std::string sha1_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // The loop below writes two digits per byte, so 20 bytes give the 40 digits.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1 || size != 20)
    throw std::runtime_error("SHA-1 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

std::string password_hash(std::string_view password, std::string_view salt) {
  std::string text;
  text.reserve(password.size() + salt.size());
  text.append(password);
  text.append(salt);
  return sha1_hex(text);
}

std::string password_hash(std::string_view password) {
  return password_hash(password, settings().login_salt);
}

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "$q";
        break;
      case '#':
        out += "$r";
        break;
      // The escape sign is escaped too, so a typed "$q" becomes "$dq" and stays distinct from a
      // quote.
      case '$':
        out += "$d";
        break;
      case '%':
        out += "$P";
        break;
      case '&':
        out += "$+";
        break;
      case ',':
        out += "$C";
        break;
      case '/':
        out += "$s";
        break;
      case ':':
        out += "$c";
        break;
      case ';':
        out += "$S";
        break;
      case '|':
        out += "$p";
        break;
      case '\n':
        out += "$b";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace korva_sf_core::command
