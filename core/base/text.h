// Plain text helpers: trimming white space, ASCII lower-casing and splitting at a separator.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva_sf_core::misc {

// Drops leading and trailing Unicode white space.
std::string_view trim_ws(std::string_view text);
// ASCII letters lower-cased, every other byte as it is (server error texts are matched this way).
std::string lower_ascii(std::string_view text);

// Cuts at `limit` bytes, moved back to the start of a UTF-8 character.
std::string_view cut_utf8(std::string_view text, std::size_t limit);
// How much of an outside text an answer or an error quotes.
inline constexpr std::size_t kEchoedBytes = 128;
// An outside text (a value the controller sent, a server's words) as anything shows it: the secrets of
// the thread's scopes masked in the whole text first, then cut at `limit` bytes with `mark` after it.
// Masking first is the point: a secret across the cut, cut first, would be written but for its last
// bytes, and no longer be found. Every cut of outside words goes through here.
std::string shown(std::string_view text, std::size_t limit, std::string_view mark = "\u2026");
// As an answer or an error quotes an outside text: whole when short, else its first kEchoedBytes bytes
// and a mark, so that no huge text comes back whole.
std::string echoed(std::string_view text);

// Splits a text at a separator, piece by piece; every piece is yielded, empty ones included.
class Pieces {
 public:
  Pieces(std::string_view text, char separator) : rest_(text), sep_(separator) {}
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
  char sep_;
  bool done_ = false;
};
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace korva_sf_core::misc
