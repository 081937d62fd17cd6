// The game's closed enumerations: kinds, types and places of the game, each variant with the number the
// game state holds for it. The variants, their names and numbers live once in enums.def; every form (the
// enum types, names, number and position lookups, the JSON names) comes from that table.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace korva_sf_core::gamestate {

#define KORVA_ENUM(T) enum class T : std::int32_t {
#define KORVA_VARIANT(T, V, N) V = N,
#define KORVA_END(T) \
  }                  \
  ;
#define KORVA_END_OTHERWISE(T, V) \
  }                               \
  ;
#include "core/gamestate/enums.def"

// One variant of an enumeration's table.
struct EnumVariant {
  std::string_view name;
  std::int32_t number;
};

// The table of one enumeration.
struct EnumInfo {
  std::string_view type_name;
  std::span<const EnumVariant> variants;  // declaration order
  int catch_all;                          // position unmatched numbers convert to, or -1

  std::optional<std::size_t> position_of(std::int64_t number) const;
  // The variant's name; empty for a number that is no variant.
  std::string_view name_of(std::int64_t number) const;
};

// One overload per enumeration (the argument only selects the table).
#define KORVA_ENUM(T) const EnumInfo& enum_info(T);
#define KORVA_VARIANT(T, V, N)
#define KORVA_END(T)
#define KORVA_END_OTHERWISE(T, V)
#include "core/gamestate/enums.def"

template <class E>
concept GameEnum = std::is_enum_v<E> && requires(E e) {
  { enum_info(e) } -> std::same_as<const EnumInfo&>;
};

template <GameEnum E>
const EnumInfo& info_of() {
  return enum_info(E{});
}

template <GameEnum E>
std::span<const EnumVariant> variants_of() {
  return info_of<E>().variants;
}

// The variant's name ("PyramidsofMadness"), which is also its diagnostic text and its JSON name.
template <GameEnum E>
std::string_view variant_name(E v) {
  return info_of<E>().name_of(static_cast<std::int64_t>(v));
}

// The number the game state holds for the variant.
template <GameEnum E>
constexpr std::int32_t number(E v) {
  return static_cast<std::int32_t>(v);
}

// Position in declaration order.
template <GameEnum E>
std::size_t position(E v) {
  return info_of<E>().position_of(static_cast<std::int64_t>(v)).value_or(0);
}

template <GameEnum E>
std::optional<E> from_position(std::size_t index) {
  auto vs = variants_of<E>();
  if (index >= vs.size()) return std::nullopt;
  return static_cast<E>(vs[index].number);
}

// The variant at a position the caller knows to be in range.
template <GameEnum E>
E nth(std::size_t index) {
  return *from_position<E>(index);
}

// Exact match of a number; nothing when no variant holds it.
template <GameEnum E>
std::optional<E> from_number(std::int64_t n) {
  const EnumInfo& info = info_of<E>();
  auto pos = info.position_of(n);
  if (!pos) return std::nullopt;
  return static_cast<E>(info.variants[*pos].number);
}

// A game number: its variant, else the catch-all variant, else nothing.
template <GameEnum E>
std::optional<E> from_game_number(std::int64_t n) {
  const EnumInfo& info = info_of<E>();
  auto pos = info.position_of(n);
  if (!pos) {
    if (info.catch_all < 0) return std::nullopt;
    pos = static_cast<std::size_t>(info.catch_all);
  }
  return static_cast<E>(info.variants[*pos].number);
}

// Exact match of a variant name.
template <GameEnum E>
std::optional<E> from_name(std::string_view name) {
  for (const EnumVariant& v : variants_of<E>())
    if (v.name == name) return static_cast<E>(v.number);
  return std::nullopt;
}

// ---- enumerations whose variants may carry a value -------------------------------------------------

// One variant: its name and, for a variant that carries a value, that value's enumeration.
struct DataKindInfo {
  std::string_view name;
  const EnumInfo& (*carries)();  // null when the variant carries nothing
};

struct DataEnumInfo {
  std::string_view type_name;
  std::span<const DataKindInfo> kinds;  // declaration order
};

// Each is a kind and, for a kind that carries one, the carried enumeration's number:
// RewardType::of(RewardType::Kind::Fruit, HabitatType::Light).
#define KORVA_DATA_ENUM(T) \
  struct T {               \
    enum class Kind : std::uint8_t {
#define KORVA_KIND(T, V) V,
#define KORVA_KIND_OF(T, V, E) V,
#define KORVA_DATA_END(T)                                \
  }                                                      \
  ;                                                      \
  Kind kind{};                                           \
  std::int32_t value = 0;                                \
  static T of(Kind k) {                                  \
    return T{k, 0};                                      \
  }                                                      \
  template <GameEnum E>                                  \
  static T of(Kind k, E v) {                             \
    return T{k, number(v)};                              \
  }                                                      \
  template <GameEnum E>                                  \
  E value_as() const {                                   \
    return static_cast<E>(value);                        \
  }                                                      \
  friend bool operator==(const T&, const T&) = default;  \
  friend auto operator<=>(const T&, const T&) = default; \
  }                                                      \
  ;                                                      \
  const DataEnumInfo& data_enum_info(const T&);
#include "core/gamestate/enums_data.def"

template <class T>
concept GameDataEnum = requires(const T& t) {
  { data_enum_info(t) } -> std::same_as<const DataEnumInfo&>;
};

template <GameDataEnum T>
const DataKindInfo& kind_info(const T& t) {
  return data_enum_info(t).kinds[static_cast<std::size_t>(t.kind)];
}

// The variant's name alone ("TravelTo").
template <GameDataEnum T>
std::string_view variant_name(const T& t) {
  return kind_info(t).name;
}

// The variant's name, then a carried value in parentheses: TravelTo(SkullIsland), FightDungeons.
std::string data_enum_text(const DataKindInfo& kind, std::int32_t value);

template <GameDataEnum T>
std::string to_string(const T& t) {
  return data_enum_text(kind_info(t), t.value);
}

// The two-letter codes the game uses for a client language and a flag.
std::string_view code(GameLanguage language);
std::string_view code(Flag flag);
// Nothing for the empty text; an unknown code also gives nothing, with a debug line.
std::optional<Flag> flag_from_code(std::string_view code);

// The dungeon of one of the three worlds.
struct Dungeon {
  std::variant<LightDungeon, ShadowDungeon, ClassDungeon> value;

  friend bool operator==(const Dungeon&, const Dungeon&) = default;
};

// "Light", "Shadow" or "Class": the name of the world the dungeon belongs to.
std::string_view kind_name(const Dungeon& dungeon);
// Light(Tower), Shadow(Twister), Class(Mage).
std::string to_string(const Dungeon& dungeon);

}  // namespace korva_sf_core::gamestate

template <korva_sf_core::gamestate::GameEnum E>
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(E v, Ctx& ctx) const {
    std::string_view name = korva_sf_core::gamestate::variant_name(v);
    if (name.empty()) return fmt::format_to(ctx.out(), "{}", static_cast<std::int32_t>(v));
    return fmt::formatter<std::string_view>::format(name, ctx);
  }
};

template <korva_sf_core::gamestate::GameDataEnum T>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const T& t, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(korva_sf_core::gamestate::to_string(t), ctx);
  }
};

template <>
struct fmt::formatter<korva_sf_core::gamestate::Dungeon> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const korva_sf_core::gamestate::Dungeon& d, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(korva_sf_core::gamestate::to_string(d), ctx);
  }
};
