/*
 * Builds the table describing the settings keys and the lookup from a key text to its field
 * number. Both come from repeated expansions of keys.def: one fills the descriptive rows at run
 * time, another a constexpr name array. From that array the compiler sorts the field numbers by
 * name length and records where each length begins, so a lookup searches only names as long as its
 * text. Static assertions stop the build if the list breaks the rules the index relies on.
 */
#include "app/config/key_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace korva_sf_lib::config {
namespace {

// The number type of a kind: the field's own, or its elements' for the two number containers.
template <class T>
struct NumberOf {
  using type = T;
};
// Without these two specializations the containers would not count as arithmetic and would get
// width 0 instead of their elements' 32.
template <>
struct NumberOf<std::vector<std::uint32_t>> {
  using type = std::uint32_t;
};
template <>
struct NumberOf<LevelMap> {
  using type = std::uint32_t;
};

template <class Kind>
constexpr std::uint8_t bits_of() {
  using T = typename NumberOf<typename Kind::type>::type;
  // bool is arithmetic too, so it is excluded by name; a four-byte integer gives 4 * 8 = 32.
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) return sizeof(T) * 8;
  return 0;
}

template <class Kind>
SettingKey make_key(std::uint16_t index, std::string_view name) {
  using T = typename NumberOf<typename Kind::type>::type;
  // is_signed_v also holds for floating-point types, so a 64-bit F64 key is marked signed.
  SettingKey key{index, name, Kind::kind, bits_of<Kind>(), std::is_signed_v<T> && bits_of<Kind>() != 0,
                 {},    {}};
  if constexpr (Kind::kind == SettingKind::Enum) {
    using E = typename Kind::type;
    key.enum_type = enum_type_name(std::type_identity<E>{});
    key.variants = variant_names<E>();
  } else if constexpr (Kind::kind == SettingKind::Modules || Kind::kind == SettingKind::ModulePairs) {
    key.enum_type = enum_type_name(std::type_identity<BotModule>{});
    key.variants = variant_names<BotModule>();
  }
  return key;
}

const std::array<SettingKey, kSettingCount>& table() {
  // Built on the first call rather than at compile time, since the enum name functions are not
  // constexpr.
  static const std::array<SettingKey, kSettingCount> keys = {
#define KORVA_SETTING(index, key, kind, def) make_key<kinds::kind>(index, #key),
#include "app/config/keys.def"
#undef KORVA_SETTING
  };
  return keys;
}

constexpr std::array<std::string_view, kSettingCount> kNames = {
#define KORVA_SETTING(index, key, kind, def) #key,
#include "app/config/keys.def"
#undef KORVA_SETTING
};

// Every key has 8 to 40 bytes.
constexpr std::size_t kMaxKeyLength = 40;

// Length decides first: "mount_type" (10 bytes) sorts before "config_version" (14), while
// "auto_quest" (also 10) precedes "mount_type" by its bytes.
constexpr bool by_length_then_bytes(std::uint16_t a, std::uint16_t b) {
  if (kNames[a].size() != kNames[b].size()) return kNames[a].size() < kNames[b].size();
  return kNames[a] < kNames[b];
}

// Field numbers ordered by key length, then bytes; and where each length's run begins.
struct LengthIndex {
  std::array<std::uint16_t, kSettingCount> order{};
  // Two entries beyond the longest length, 0 to 41, so that start[len + 1] exists even for a
  // 40-byte key.
  std::array<std::uint16_t, kMaxKeyLength + 2> start{};
};

constexpr LengthIndex build_index() {
  LengthIndex ix;
  for (std::size_t i = 0; i < kSettingCount; ++i)
    ix.order[i] = static_cast<std::uint16_t>(i);
  std::sort(ix.order.begin(), ix.order.end(), by_length_then_bytes);
  std::size_t pos = 0;
  // start[len] is the first position whose name has at least len bytes. A length without keys gets
  // the same start as the next one, which makes its run empty.
  for (std::size_t len = 0; len <= kMaxKeyLength + 1; ++len) {
    while (pos < kSettingCount && kNames[ix.order[pos]].size() < len)
      ++pos;
    ix.start[len] = static_cast<std::uint16_t>(pos);
  }
  return ix;
}

constexpr LengthIndex kIndex = build_index();

constexpr bool check_table() {
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    if (kNames[i].size() < 8 || kNames[i].size() > kMaxKeyLength) return false;
  }
  for (std::size_t i = 1; i < kSettingCount; ++i) {
    // The order is strict, so two equal neighbours fail here; sorting has put duplicates next to
    // each other.
    if (!by_length_then_bytes(kIndex.order[i - 1], kIndex.order[i])) return false;  // duplicate key
  }
  return true;
}
static_assert(check_table(), "settings keys must be unique and 8 to 40 bytes long");

constexpr bool indices_in_order() {
  std::size_t expected = 0;
// Expands to one check per key, so a gap, swap or repeated number returns false; the final
// comparison catches a wrong total.
#define KORVA_SETTING(index, key, kind, def) \
  if (index != expected++) return false;
#include "app/config/keys.def"
#undef KORVA_SETTING
  return expected == kSettingCount;
}
static_assert(indices_in_order(), "settings keys must be numbered 0 to 499 in order");

}  // namespace

std::span<const SettingKey> setting_keys() {
  return table();
}

std::string_view kind_name(SettingKind kind) {
  switch (kind) {
    case SettingKind::Bool:
      return "bool";
    case SettingKind::U8:
      return "u8";
    case SettingKind::U16:
      return "u16";
    case SettingKind::U32:
      return "u32";
    case SettingKind::U64:
      return "u64";
    case SettingKind::I32:
      return "i32";
    case SettingKind::F64:
      return "f64";
    case SettingKind::Text:
      return "text";
    case SettingKind::TextList:
      return "text list";
    case SettingKind::Enum:
      return "enum";
    case SettingKind::ScheduleWindows:
      return "schedule windows";
    case SettingKind::ActiveWindows:
      return "active windows";
    case SettingKind::IdleOrder:
      return "idle order";
    case SettingKind::Modules:
      return "modules";
    case SettingKind::ModulePairs:
      return "module pairs";
    case SettingKind::U32List:
      return "u32 list";
    case SettingKind::LevelMap:
      return "level map";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

std::uint16_t field_from_str(std::string_view key) {
  const std::size_t len = key.size();
  // Keeps both reads of start within the array.
  if (len > kMaxKeyLength) return kUnknownField;
  const std::uint16_t* first = kIndex.order.data() + kIndex.start[len];
  const std::uint16_t* last = kIndex.order.data() + kIndex.start[len + 1];
  // Within one length, compare whole keys (memcmp order equals string_view order here).
  const std::uint16_t* it = std::lower_bound(first, last, key, [len](std::uint16_t f, std::string_view k) {
    return std::memcmp(kNames[f].data(), k.data(), len) < 0;
  });
  // lower_bound gives the first name not less than the key, which may be a different one or the
  // end of the run, so equality is still checked. Texts under 8 bytes have an empty run and
  // compare nothing.
  if (it != last && std::memcmp(kNames[*it].data(), key.data(), len) == 0) return *it;
  return kUnknownField;
}

}  // namespace korva_sf_lib::config
