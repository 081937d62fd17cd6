// The argument encodings of game requests that others use too: the SHA-1 hexadecimal digest, the password
// hash with its login salt, the game's escaping of free texts, and the settings these read.
#pragma once

#include <string>
#include <string_view>

namespace korva_sf_core::command {

inline constexpr std::string_view kDefaultLoginSalt = "Zu8vemQuartTil4nobRexiDak9Fumpel";
inline constexpr std::string_view kDefaultAccountEmailDomain = "korva-node.invalid";

struct Settings {
  // Appended to a password before hashing.
  std::string login_salt{kDefaultLoginSalt};
  // Account creation gives the new account the e-mail address "<user name>@<this domain>".
  std::string account_email_domain{kDefaultAccountEmailDomain};
};

// Process-wide; set once at start-up, read by every request.
Settings settings();
void set_settings(Settings settings);

// The SHA-1 digest of `bytes` as 40 lowercase hexadecimal digits.
std::string sha1_hex(std::string_view bytes);

// The login hash of a plain password: sha1_hex(password + login salt).
std::string password_hash(std::string_view password);
std::string password_hash(std::string_view password, std::string_view salt);

// The game's escaping of a free text ("a/b:c" gives "a$sb$cc"); other characters are copied unchanged.
std::string escape_text(std::string_view text);

}  // namespace korva_sf_core::command
