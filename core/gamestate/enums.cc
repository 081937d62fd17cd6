/*
 * Builds the constant tables of names and numbers behind the enumerations and looks values up in
 * them. The macros below turn the entries of the two .def files into table rows and one info
 * function per enumeration; the tables are constexpr, so lookups need no setup. Languages, flags
 * and dungeon kinds have separate arrays indexed by position, which only work while their order
 * matches the declarations.
 */
#include "core/gamestate/enums.h"

#include <array>

#include "core/base/log.h"

namespace korva_sf_core::gamestate {

namespace {

// Usable at compile time, so a catch-all is found during the build; -1 means that the name is not
// in the table.
constexpr int position_in(std::span<const EnumVariant> variants, std::string_view name) {
  for (std::size_t i = 0; i < variants.size(); ++i)
    if (variants[i].name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace

std::optional<std::size_t> EnumInfo::position_of(std::int64_t number) const {
  // Most tables are numbered densely from their first number.
  if (!variants.empty()) {
    // In a table that starts at 1, the number 3 gives the guess 2.
    std::int64_t guess = 0;  // a number far from the table's cannot be its position (nor overflow)
    // The range checks come before the row is read. A table with gaps can fail the last
    // comparison, and the scan below then finds the number.
    if (!__builtin_sub_overflow(number, variants.front().number, &guess) && guess >= 0 &&
        static_cast<std::uint64_t>(guess) < variants.size() &&
        variants[static_cast<std::size_t>(guess)].number == number)
      return static_cast<std::size_t>(guess);
  }
  for (std::size_t i = 0; i < variants.size(); ++i)
    if (variants[i].number == number) return i;
  return std::nullopt;
}

std::string_view EnumInfo::name_of(std::int64_t number) const {
  auto pos = position_of(number);
  // An unknown number gives an empty view, which data_enum_text() takes as its sign to print the
  // number.
  return pos ? variants[*pos].name : std::string_view();
}

// Opens the array that KORVA_VARIANT fills row by row and an end macro closes, so the entries of
// one enumeration must stand together in that order.
#define KORVA_ENUM(T) \
  namespace {         \
  constexpr EnumVariant k##T##Variants[] = {
#define KORVA_VARIANT(T, V, N) {#V, N},
// The -1 marks an enumeration without a catch-all.
#define KORVA_END(T)                                         \
  }                                                          \
  ;                                                          \
  }                                                          \
  const EnumInfo& enum_info(T) {                             \
    static constexpr EnumInfo kInfo{#T, k##T##Variants, -1}; \
    return kInfo;                                            \
  }
// Stores the catch-all as a position in the table, not as its number. A name that is no variant
// stops the build at the static_assert.
#define KORVA_END_OTHERWISE(T, V)                                                         \
  }                                                                                       \
  ;                                                                                       \
  }                                                                                       \
  const EnumInfo& enum_info(T) {                                                          \
    static constexpr EnumInfo kInfo{#T, k##T##Variants, position_in(k##T##Variants, #V)}; \
    static_assert(kInfo.catch_all >= 0, "catch-all is no variant of " #T);                \
    return kInfo;                                                                         \
  }
#include "core/gamestate/enums.def"

#define KORVA_DATA_ENUM(T) \
  namespace {              \
  constexpr DataKindInfo k##T##Kinds[] = {
// A null pointer marks a kind that carries no value; KORVA_KIND_OF stores a function that returns
// the table of the carried enumeration.
#define KORVA_KIND(T, V) {#V, nullptr},
#define KORVA_KIND_OF(T, V, E) {#V, &info_of<E>},
#define KORVA_DATA_END(T)                                 \
  }                                                       \
  ;                                                       \
  }                                                       \
  const DataEnumInfo& data_enum_info(const T&) {          \
    static constexpr DataEnumInfo kInfo{#T, k##T##Kinds}; \
    return kInfo;                                         \
  }
#include "core/gamestate/enums_data.def"

// Gives the bare name for a kind without a value, which is then ignored. Otherwise the carried
// name follows in brackets, or the plain number when the table does not know it.
std::string data_enum_text(const DataKindInfo& kind, std::int32_t value) {
  if (!kind.carries) return std::string(kind.name);
  std::string_view carried = kind.carries().name_of(value);
  if (carried.empty()) return fmt::format("{}({})", kind.name, value);
  return fmt::format("{}({})", kind.name, carried);
}

namespace {

// In declaration order of the enumerations.
constexpr std::array<std::string_view, 9> kLanguageCodes = {"en", "de", "fr", "it", "sk",
                                                            "cs", "es", "hu", "pl"};
// code() and flag_from_code() both use the position, so a code inserted in the middle shifts the
// flags after it. With the size fixed at 65, a removed code leaves an empty text at the end and no
// build error.
constexpr std::array<std::string_view, 65> kFlagCodes = {
    "ar", "au", "at", "be", "bo", "br", "bg", "ca", "cl", "cn", "co", "cz", "dk", "do", "ec", "sv", "fi",
    "fr", "de", "gb", "gr", "hn", "hu", "in", "it", "jp", "lt", "mx", "nl", "ni", "pa", "py", "pe", "ph",
    "pl", "pt", "ro", "ru", "sa", "sk", "kr", "es", "se", "ch", "th", "tr", "ua", "ae", "us", "uy", "ve",
    "vn", "al", "ba", "cr", "lu", "ma", "no", "rs", "sl", "en", "wa", "sc", "em", "wr"};

// In the order of the alternatives of Dungeon::value, whose index() picks the name.
constexpr std::array<std::string_view, 3> kDungeonKinds = {"Light", "Shadow", "Class"};

}  // namespace

std::string_view code(GameLanguage language) {
  // at() throws if the enumeration grows past the table, instead of reading beyond it.
  return kLanguageCodes.at(position(language));
}

std::string_view code(Flag flag) {
  return kFlagCodes.at(position(flag));
}

// Flag codes arrive in answers and go out in requests; unknown codes are noted where commands log.
constexpr log::Target kEnumsCommandLog("korva_sf_core::command");

std::optional<Flag> flag_from_code(std::string_view c) {
  // An empty code means no flag and is not logged.
  if (c.empty()) return std::nullopt;
  // The inverse of code(): "de" stands at position 18 and gives the flag at that position. The
  // match is exact, so upper case is not found.
  for (std::size_t i = 0; i < kFlagCodes.size(); ++i)
    if (kFlagCodes[i] == c) return from_position<Flag>(i);
  kEnumsCommandLog.debug("No flag icon for country code: {}", c);
  return std::nullopt;
}

std::string_view kind_name(const Dungeon& dungeon) {
  return kDungeonKinds[dungeon.value.index()];
}

std::string to_string(const Dungeon& dungeon) {
  // The lambda is compiled for each alternative, so a new dungeon type needs a variant_name() too.
  std::string_view inner = std::visit([](auto d) { return variant_name(d); }, dungeon.value);
  return fmt::format("{}({})", kind_name(dungeon), inner);
}

}  // namespace korva_sf_core::gamestate
