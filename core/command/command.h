// A game command: one request to the game server, as one of the fixed variants of the game's command
// set. This header is light: it names the variants and declares the catalogue and the command value;
// command_variants.h defines the variant records (include it to build or read a command's fields) and
// command_visit.h visits them.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"

namespace korva_sf_core::command {

// The variants in their fixed order; a variant's number is its place.
enum class Kind : std::uint8_t {
#define KORVA_COMMAND(V) V,
#define KORVA_FIELD(V, M, T)
#define KORVA_COMMAND_END(V)
#include "core/command/command.def"
};

// The records, and the one place that puts a record on the heap (command.cc), so that building a
// command costs a translation unit no template instantiation.
#define KORVA_COMMAND(V) \
  struct V;              \
  std::shared_ptr<const void> hold(V&& record);
#define KORVA_FIELD(V, M, T)
#define KORVA_COMMAND_END(V)
#include "core/command/command.def"

inline constexpr std::size_t kVariantCount = 208;

// One field of a variant: its name and its C++ type as the catalogue writes it ("std::uint32_t",
// "gamestate::Mount", "std::optional<gamestate::Flag>", "PlayerItemPosition").
struct FieldInfo {
  std::string_view name;
  std::string_view type;
};

struct VariantInfo {
  Kind kind;
  std::string_view name;
  std::span<const FieldInfo> fields;  // declaration order
};

// Every variant in order.
std::span<const VariantInfo> catalogue();
const VariantInfo& variant_info(Kind kind);
std::optional<Kind> kind_from_name(std::string_view name);
std::optional<Kind> kind_from_index(std::size_t index);

// Login, SSOLogin, Register, ChangePassword and ChangeMailAddress: their fields stay out of every log.
bool carries_credential(Kind kind);

// A command value. Its record is shared and never changed, so copies are cheap and behave as values.
class Command {
 public:
  // From any variant record: Command(command::Fight{.name = "x"}).
  template <class V>
  requires requires { V::kKind; }
  Command(V v)  // NOLINT(google-explicit-constructor): a record is a command
      : kind_(V::kKind), data_(hold(std::move(v))) {}

  Kind kind() const { return kind_; }
  std::size_t index() const { return static_cast<std::size_t>(kind_); }

  template <class V>
  const V* get_if() const {
    return kind_ == V::kKind ? static_cast<const V*>(data_.get()) : nullptr;
  }

  // The game's request text, or InvalidRequest for a command that cannot be sent.
  Result<std::string> request_string() const;

  // The variant's name ("Fight"), for every variant.
  std::string name() const;
  std::string variant_name() const;
  // Only reads (Login, Update*, View*, Check*, HallOfFame*): the mushroom guard leaves it alone.
  bool is_read_only() const;
  bool carries_credential() const { return command::carries_credential(kind_); }

  // The full debug text with every field, credentials included: never log it. `pretty` puts each field
  // on its own line.
  std::string debug_text(bool pretty = false) const;
  // The debug text, or for a credential-carrying command its name and " (payload withheld)".
  std::string diagnostic_text(bool pretty = false) const;

  friend bool operator==(const Command& a, const Command& b);

 private:
  Kind kind_;
  std::shared_ptr<const void> data_;
};

}  // namespace korva_sf_core::command

namespace korva_sf_core {
using command::Command;
}  // namespace korva_sf_core

// Formats a command as its diagnostic text ("{:#}" for the pretty form), so that a credential never
// reaches a log line by accident.
template <>
struct fmt::formatter<korva_sf_core::command::Command> {
  bool pretty = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      pretty = true;
      ++it;
    }
    return it;
  }
  template <class Ctx>
  auto format(const korva_sf_core::command::Command& c, Ctx& ctx) const {
    std::string text = c.diagnostic_text(pretty);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
