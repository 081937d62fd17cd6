// What the logger does to a line besides writing its text: it names the character whose bot logs it, and
// it shows the bytes that are no text escaped, at every level. Both happen in Target::write, so
// they hold for every target and every sink (standard error and the tests' captures alike).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korva_sf_core::log {

// Names the character whose bot runs on this thread. While a scope lives, every line the thread logs
// begins with "[name] ", the way the session's own lines name their character, unless the line names it
// so already ("[name]" anywhere in it). With many characters in one log the user can tell whose line it
// is. The innermost scope holds.
class CharacterScope {
 public:
  explicit CharacterScope(std::string_view name);
  ~CharacterScope();
  CharacterScope(const CharacterScope&) = delete;
  CharacterScope& operator=(const CharacterScope&) = delete;

  // The tag of the thread's innermost scope ("[name]"); empty without one.
  static std::string_view current();
  // The name of that scope, for work handed to another thread that must name the same character.
  static std::string_view current_name();

 private:
  const CharacterScope* outer_;
  std::string tag_;
};

// `text` with every byte that is no text escaped the way the request journal escapes it ("\t", "\r",
// "\u001b" for the other control characters, C1 ones and DEL included) and a byte that begins no valid
// UTF-8 character as "\xff"; none when the text holds none. The line feed is kept: the system's own
// texts hold it where they break a line. Every line is written so, a trace of a raw answer as much as a
// warning: a server's answer quoted in one can neither return to the line's start nor speak to the
// terminal.
std::optional<std::string> escape_non_text(std::string_view text);

}  // namespace korva_sf_core::log
