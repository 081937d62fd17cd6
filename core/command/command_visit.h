// Generic access to the game command variants, generated from the one catalogue: visit a command's
// record, walk a record's fields by name. Heavier than command.h; include it only where a form of every
// variant is produced (request text, text forms, JSON forms).
#pragma once

#include <string_view>
#include <utility>

#include "core/command/command_variants.h"

namespace korva_sf_core::command {

// A field's name from its member's name: the members of the two fields named by C++ keywords carry a
// trailing '_'.
constexpr std::string_view field_name(std::string_view member) {
  if (!member.empty() && member.back() == '_') member.remove_suffix(1);
  return member;
}

// Calls f(record) with the command's record, as its own type.
template <class F>
decltype(auto) visit(const Command& c, F&& f) {
  switch (c.kind()) {
#define KORVA_COMMAND(V) \
  case Kind::V:          \
    return std::forward<F>(f)(*c.get_if<V>());
#define KORVA_FIELD(V, M, T)
#define KORVA_COMMAND_END(V)
#include "core/command/command.def"
  }
  __builtin_unreachable();
}

// Calls f(name, field) for every field of the record, in declaration order (const and mutable forms).
#define KORVA_COMMAND(V)                   \
  template <class F>                       \
  void for_each_field(const V& v, F&& f) { \
    (void)v;                               \
    (void)f;
#define KORVA_FIELD(V, M, T) f(field_name(#M), v.M);
#define KORVA_COMMAND_END(V) }
#include "core/command/command.def"

#define KORVA_COMMAND(V)             \
  template <class F>                 \
  void for_each_field(V& v, F&& f) { \
    (void)v;                         \
    (void)f;
#define KORVA_FIELD(V, M, T) f(field_name(#M), v.M);
#define KORVA_COMMAND_END(V) }
#include "core/command/command.def"

// Calls f(record) with a default record of the variant (to read a command field by field).
template <class F>
decltype(auto) with_default(Kind kind, F&& f) {
  switch (kind) {
#define KORVA_COMMAND(V)          \
  case Kind::V: {                 \
    V v{};                        \
    return std::forward<F>(f)(v); \
  }
#define KORVA_FIELD(V, M, T)
#define KORVA_COMMAND_END(V)
#include "core/command/command.def"
  }
  __builtin_unreachable();
}

}  // namespace korva_sf_core::command
