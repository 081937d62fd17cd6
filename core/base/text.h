// Plain text helpers: trimming white space, ASCII lower-casing, splitting at a separator, and an outside
// text as the operator is shown it.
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

// How much of an outside text an answer or an error quotes.
inline constexpr std::size_t kEchoedBytes = 128;

// An outside text (a value the controller sent, a server's words) on its way to the operator: a log
// line, an echoed field, an error's display, a notice. Made from the whole text, with the secrets of the
// thread's scopes masked in it at once; its only cuts are of the masked text. That order is the point: a
// secret across a cut, cut first, would be written but for its last bytes and no longer be found. There
// is no other cut of a text: a site that shows outside words short takes them through here.
class Shown {
 public:
  // A view of the text it was made from may be kept: made so, it lives no longer than that text.
  explicit Shown(std::string_view outside);
  // A text made for the showing (a temporary) is kept.
  explicit Shown(std::string&& outside);
  Shown(const Shown&) = delete;
  Shown& operator=(const Shown&) = delete;

  // The whole text, masked.
  std::string_view whole() const { return text_; }
  // Its first `limit` bytes, moved back to the start of a UTF-8 character, and `mark` after them when cut.
  std::string cut(std::size_t limit, std::string_view mark = "\u2026") const;
  // Its first `count` characters (a byte that starts none counts as one), `mark` after them when cut.
  std::string cut_chars(std::size_t count, std::string_view mark = "\u2026") const;

 private:
  std::string masked_;
  std::string_view text_;
};

// As an answer or an error quotes an outside text: whole when short, else its first kEchoedBytes bytes
// and a mark, so that no huge text comes back whole; masked first, as every shown text is.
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
