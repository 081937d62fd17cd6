/*
 * Turns the texts and number lists of the game server's answers into the state of the scrapbook,
 * friend list, witch, achievements, pets, idle game, hellevator and world boss. Readers take
 * values at fixed indexes, and those that return a Result stop at the first error they pass on, so
 * members set before that point keep their new values. Texts and repeated groups are read more
 * loosely: a bad entry is skipped or given a fallback, often with a log line. The hellevator's
 * raid floors are filled by two readers, which may run in either order.
 */
#include "core/gamestate/unlockables.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "core/base/log.h"
#include "core/base/misc.h"
#include "core/base/text.h"
#include "core/gamestate/section_defaults.h"
#include "core/gamestate/try.h"

namespace korva_sf_core::gamestate {
namespace {

constexpr log::Target kUnlockablesLog("korva_sf_core::gamestate::unlockables");
constexpr log::Target kUnlockablesStateLog("korva_sf_core::gamestate");

// ---- base64 (RFC 4648, strict: padding as the form demands, no trailing bits) ----

struct Base64Result {
  // After an error this may still hold the bytes decoded before it, so callers look at error
  // first.
  std::vector<std::uint8_t> bytes;
  std::string error;  // empty on success
};

// Shifts six bits per character into acc and takes a byte out as soon as eight are there. url_safe
// picks - and _ in place of + and / for 62 and 63, and the other pair then counts as invalid.
// "QUI=" has three data characters, 18 bits, which give the bytes 0x41 and 0x42 and leave two zero
// bits.
Base64Result base64_decode(std::string_view text, bool url_safe, bool padded) {
  Base64Result r;
  auto value = [url_safe](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (url_safe ? '-' : '+')) return 62;
    if (c == (url_safe ? '_' : '/')) return 63;
    return -1;
  };
  std::size_t data_len = text.size();
  if (padded) {
    if (text.size() % 4 != 0) {
      r.error = fmt::format("Invalid padding: the length {} is no multiple of 4", text.size());
      return r;
    }
    // Strips at most two '=' signs; a third stays in the data and is rejected there as an invalid
    // symbol.
    while (data_len > 0 && text.size() - data_len < 2 && text[data_len - 1] == '=')
      --data_len;
  }
  // A single character after the last full group carries six bits, too few for a byte, so no valid
  // text has this length.
  if (data_len % 4 == 1) {
    r.error = fmt::format("Invalid input length {}", data_len);
    return r;
  }
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    const int v = value(text[i]);
    if (v < 0) {
      r.error = fmt::format("Invalid symbol {}, offset {}",
                            static_cast<int>(static_cast<unsigned char>(text[i])), i);
      return r;
    }
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      r.bytes.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps just the bits not yet written out, so acc cannot overflow on a long text and ends up
      // holding the unused tail for the check after the loop.
      acc &= (1u << bits) - 1;
    }
  }
  if (padded) {
    const std::size_t pads = text.size() - data_len;
    if ((data_len % 4 == 0 && pads != 0) || (data_len % 4 != 0 && data_len % 4 + pads != 4)) {
      r.error = "Invalid padding";
      return r;
    }
  }
  // Two characters in the last group leave four spare bits and three leave two. They must be zero,
  // so that two different texts of one form cannot give the same bytes. An empty text has acc 0
  // and never reaches data_len - 1.
  if (acc != 0) {
    r.error = fmt::format("Invalid last symbol {}, offset {}",
                          static_cast<int>(static_cast<unsigned char>(text[data_len - 1])), data_len - 1);
    return r;
  }
  return r;
}

// ---- scrapbook ranges ----

struct AlbumRow {
  // Positions count from 1; start belongs to the row and end does not.
  std::uint32_t start, end;
  EquipmentSlot slot;
  std::optional<Class> class_;
  std::uint32_t except1, except2;  // 0: none
};

using S = EquipmentSlot;
constexpr std::optional<Class> kNone = std::nullopt;
constexpr std::optional<Class> kW = Class::Warrior;
constexpr std::optional<Class> kM = Class::Mage;
constexpr std::optional<Class> kS = Class::Scout;

// The order carries meaning: rows come in pairs for a slot and class, and album_ident tells the
// two kinds apart by whether the row index is even or odd. Adding or moving a single row would
// shift the kind of all rows after it. The ranges join without gaps from 801 up to 4225, the bound
// used in ScrapBook::decode.
constexpr AlbumRow kAlbum[] = {
    {801, 1011, S::Amulet, kNone, 0, 0},    {1011, 1051, S::Amulet, kNone, 0, 0},
    {1051, 1211, S::Ring, kNone, 0, 0},     {1211, 1251, S::Ring, kNone, 0, 0},
    {1251, 1325, S::Talisman, kNone, 0, 0}, {1325, 1365, S::Talisman, kNone, 0, 0},
    {1365, 1665, S::Weapon, kW, 0, 0},      {1665, 1705, S::Weapon, kW, 0, 0},
    {1705, 1805, S::Shield, kW, 0, 0},      {1805, 1845, S::Shield, kW, 0, 0},
    {1845, 1945, S::BreastPlate, kW, 0, 0}, {1945, 1985, S::BreastPlate, kW, 1954, 1955},
    {1985, 2085, S::FootWear, kW, 0, 0},    {2085, 2125, S::FootWear, kW, 2094, 2095},
    {2125, 2225, S::Gloves, kW, 0, 0},      {2225, 2265, S::Gloves, kW, 2234, 2235},
    {2265, 2365, S::Hat, kW, 0, 0},         {2365, 2405, S::Hat, kW, 2374, 2375},
    {2405, 2505, S::Belt, kW, 0, 0},        {2505, 2545, S::Belt, kW, 2514, 2515},
    {2545, 2645, S::Weapon, kM, 0, 0},      {2645, 2685, S::Weapon, kM, 0, 0},
    {2685, 2785, S::BreastPlate, kM, 0, 0}, {2785, 2825, S::BreastPlate, kM, 2794, 2795},
    {2825, 2925, S::FootWear, kM, 0, 0},    {2925, 2965, S::FootWear, kM, 2934, 2935},
    {2965, 3065, S::Gloves, kM, 0, 0},      {3065, 3105, S::Gloves, kM, 3074, 3075},
    {3105, 3205, S::Hat, kM, 0, 0},         {3205, 3245, S::Hat, kM, 3214, 3215},
    {3245, 3345, S::Belt, kM, 0, 0},        {3345, 3385, S::Belt, kM, 3354, 3355},
    {3385, 3485, S::Weapon, kS, 0, 0},      {3485, 3525, S::Weapon, kS, 0, 0},
    {3525, 3625, S::BreastPlate, kS, 0, 0}, {3625, 3665, S::BreastPlate, kS, 3634, 3635},
    {3665, 3765, S::FootWear, kS, 0, 0},    {3765, 3805, S::FootWear, kS, 3774, 3775},
    {3805, 3905, S::Gloves, kS, 0, 0},      {3905, 3945, S::Gloves, kS, 3914, 3915},
    {3945, 4045, S::Hat, kS, 0, 0},         {4045, 4085, S::Hat, kS, 4054, 4055},
    {4085, 4185, S::Belt, kS, 0, 0},        {4185, 4225, S::Belt, kS, 4194, 4195},
};

// Finds the row that holds p and works from the one-based place q in it. In an even row five
// colours share a model: 1371 is q 7 in the row from 1365, so the model is (7 + 4) / 5 = 2 and the
// colour 6 % 5 + 1 = 2. In an odd row models start at 50 with colour 1, so 1665 gives model 50.
// Talismans in their even row have one colour, so q itself is the model. Positions outside the
// table and the excepted ones give nullopt.
std::optional<EquipmentIdent> album_ident(std::uint32_t p) {
  for (std::size_t row = 0; row < std::size(kAlbum); ++row) {
    const AlbumRow& r = kAlbum[row];
    if (p < r.start || p >= r.end) continue;
    if (p == r.except1 || p == r.except2) return std::nullopt;
    const std::uint32_t q = p - r.start + 1;
    EquipmentIdent id;
    id.class_ = r.class_;
    id.typ = r.slot;
    if (row % 2 == 1) {
      id.model_id = static_cast<std::uint16_t>(q + 49);
      id.color = 1;
    } else if (r.slot == S::Talisman) {
      id.model_id = static_cast<std::uint16_t>(q);
      id.color = 1;
    } else {
      id.model_id = static_cast<std::uint16_t>((q + 4) / 5);
      id.color = static_cast<std::uint8_t>((q - 1) % 5 + 1);
    }
    return id;
  }
  return std::nullopt;
}

std::string ident_text(const EquipmentIdent& id) {
  return fmt::format("EquipmentIdent {{ class: {}, typ: {}, model_id: {}, color: {} }}",
                     id.class_ ? fmt::format("Some({})", *id.class_) : std::string("None"), id.typ,
                     id.model_id, id.color);
}

// ---- legendaries ----

std::mutex g_legendaries_mutex;
// Values already reported by note_legendaries; read and changed only while g_legendaries_mutex is
// held.
std::unordered_set<std::string> g_legendaries;

}  // namespace

// ---- Scrapbook ----

std::optional<ScrapBook> ScrapBook::decode(std::string_view text) {
  std::optional<std::vector<std::uint8_t>> bytes;
  // The first form that decodes wins. A text that fits more than one form gives the same bytes in
  // each, so the order does not affect the book.
  for (auto [url, pad] : {std::pair{true, true}, {true, false}, {false, true}, {false, false}}) {
    Base64Result r = base64_decode(text, url, pad);
    if (r.error.empty()) {
      bytes = std::move(r.bytes);
      break;
    }
  }
  // An empty text decodes to no bytes, and all_of holds for an empty list, so it ends here just
  // like a book with no bit set.
  if (!bytes || std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; }))
    return std::nullopt;
  ScrapBook book;
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      if (((*bytes)[i] & (0x80 >> bit)) == 0) continue;
      // Bits count from the highest of each byte and positions from 1: bit 0 of byte 0 is position
      // 1, a monster, and bit 0 of byte 100 is 801, the first item.
      const std::uint64_t p = i * 8 + static_cast<std::size_t>(bit) + 1;
      if (p <= 800) {
        book.monster.insert(static_cast<std::uint16_t>(p));
        continue;
      }
      // Testing the bound before the cast keeps a huge position from wrapping back into the table.
      // Positions past the table and the excepted ones are logged and dropped, and the rest of the
      // book is still read.
      auto id = p < 4225 ? album_ident(static_cast<std::uint32_t>(p)) : std::nullopt;
      if (!id) {
        kUnlockablesLog.error("Owned, but not parsed: {}", p);
        continue;
      }
      if (!book.items.insert(*id).second)
        kUnlockablesLog.error("Two scrapbook positions parsed to the same ident: {}", ident_text(*id));
    }
  }
  return book;
}

// Decodes again in the url-safe padded form, the first that decode tries, and gives that form's
// error alone. It is meant for a text that decode has turned down: it does not look at the bytes,
// so a readable book would also be said to hold nothing.
std::string ScrapBook::decode_failure_reason(std::string_view text) {
  Base64Result r = base64_decode(text, true, true);
  return r.error.empty() ? std::string("the bytes decoded but held nothing") : r.error;
}

void warn_unreadable_scrapbook(std::string_view value) {
  // The log level is checked before decoding, because reading the whole book is wasted work when
  // the warning would not be written.
  if (value.empty() || !kUnlockablesStateLog.enabled(log::Level::Warn)) return;
  if (ScrapBook::decode(value)) return;
  // For a value shorter than four characters size() - 4 would wrap to a huge start and substr
  // would throw, so such a value is taken whole.
  std::string tail(value.substr(value.size() >= 4 ? value.size() - 4 : 0));
  std::reverse(tail.begin(), tail.end());
  kUnlockablesStateLog.warn(
      "The scrapbook arrived and could not be read: {} characters ending in {} (reversed): {}. The book is treated as missing, which switches off hunting for album items.",
      value.size(), tail, ScrapBook::decode_failure_reason(value));
}

void note_legendaries(std::string_view value) {
  // An empty value has no character other than A, so it is passed over like one made up of A
  // alone.
  if (value.find_first_not_of('A') == std::string_view::npos) return;
  bool fresh = false;
  {
    std::lock_guard lock(g_legendaries_mutex);
    // Lookup and insert are one step under the lock, so two threads with the same value cannot
    // both see it as fresh. The lock is released before the message is written, which keeps
    // logging out of the locked part.
    fresh = g_legendaries.insert(std::string(value)).second;
  }
  if (!fresh) return;
  const std::string blanks(30, ' ');
  kUnlockablesStateLog.warn(
      "A legendaries value that is not all A: {} ({} characters).{}Nothing reads this field yet; it is noted in case it starts{}meaning something.",
      misc::Shown(value).cut_chars(64, ""), value.size(), blanks, blanks);
}

namespace unlockables {
void reset_seen_legendaries() {
  std::lock_guard lock(g_legendaries_mutex);
  g_legendaries.clear();
}
}  // namespace unlockables

// ---- Friend list ----

void update_relations(std::vector<RelationEntry>& relations, std::string_view text) {
  // The list is rebuilt from nothing on each call, so entries that are gone from the text do not
  // linger.
  relations.clear();
  std::vector<std::string_view> entries = misc::split(text, ';');
  // A semicolon at the end of the text leaves one empty piece, which is dropped in silence. An
  // empty piece in the middle stays and is reported as a bad entry.
  if (!entries.empty() && entries.back().empty()) entries.pop_back();
  for (std::string_view entry : entries) {
    const std::vector<std::string_view> p = misc::split(entry, ',');
    std::optional<RelationEntry> e;
    // The id, the level and the relation, 1 or -1, must all be readable, or the entry is skipped
    // with a warning while the others are kept. Fields past the fifth are ignored. The two texts
    // are copied into strings because p only points into the text passed in.
    if (p.size() >= 5) {
      auto id = misc::parse_int<std::uint32_t>(p[0]);
      auto level = misc::parse_int<std::uint16_t>(p[3]);
      std::optional<Relationship> rel;
      if (p[4] == "1") rel = Relationship::Friend;
      if (p[4] == "-1") rel = Relationship::Ignored;
      if (id && level && rel) e = RelationEntry{*id, std::string(p[1]), std::string(p[2]), *level, *rel};
    }
    if (!e) {
      kUnlockablesStateLog.warn("bad friendslist entry: {}", entry);
      continue;
    }
    relations.push_back(std::move(*e));
  }
}

// ---- Witch ----

Result<void> Witch::update(std::span<const std::int64_t> n) {
  KORVA_TRY(enchantment_price,
            misc::get_u64_at(n, 35, "witch price", std::numeric_limits<std::uint64_t>::max()));
  // Cleared before the branches because only the one with a valid slot number sets it; otherwise
  // the item from an earlier answer would remain while the cauldron bubbles.
  required_item.reset();
  KORVA_TRY(const std::int64_t needs_more, misc::get_at(n, 33, "w needs more"));
  if (needs_more != 0) {
    cauldron_bubbling = true;
  } else {
    KORVA_TRY(const std::int64_t required, misc::get_at(n, 34, "w required"));
    constexpr EquipmentSlot kRequired[] = {S::Weapon, S::Shield, S::BreastPlate, S::FootWear, S::Gloves,
                                           S::Hat,    S::Belt,   S::Amulet,      S::Ring,     S::Talisman};
    // The number is a one-based place in kRequired: 1 is the weapon and 10 the talisman. Any
    // number outside that range asks for no item and is treated like a bubbling cauldron.
    if (required >= 1 && required <= 10) {
      required_item = kRequired[required - 1];
      KORVA_TRY(const std::int64_t current, misc::get_at(n, 2, "witch current"));
      KORVA_TRY(const std::int64_t target, misc::get_at(n, 3, "witch target"));
      if (current < std::numeric_limits<std::int32_t>::min() ||
          current > std::numeric_limits<std::int32_t>::max())
        return fail(CoreError::parse_failed("witch current", std::to_string(current)));
      if (target < std::numeric_limits<std::int32_t>::min() ||
          target > std::numeric_limits<std::int32_t>::max())
        return fail(CoreError::parse_failed("witch target", std::to_string(target)));
      // Catches a target of 0 before the division and counts it as full, as it does a negative
      // target or current. Otherwise 50 of 200 gives 25, and a current above its target gives more
      // than 100.
      if (current < 0 || target <= 0) {
        progress = 100;
      } else {
        // Held to the unsigned 32-bit range before the cut: a current far above its target would not fit.
        const double percent = static_cast<double>(current) / static_cast<double>(target) * 100.0;
        progress = percent >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                           : static_cast<std::uint32_t>(percent);
      }
    } else {
      cauldron_bubbling = true;
    }
  }
  KORVA_TRY(const std::int64_t count, misc::get_at(n, 4, "enchant count"));
  // The limit of 255 bounds the loop and keeps j + 1 within the eight bits it is cast to below.
  if (count < 0 || count > 255) return fail(CoreError::parse_failed("enchant count", std::to_string(count)));
  for (std::int64_t j = 0; j < count; ++j) {
    // Each enchantment takes three numbers from index 6 on, the first being its code, so the third
    // one's code is at 6 + 3 * 2 = 12. The ident stored below comes from the place in this list
    // and not from the code, which means a skipped entry still uses up its number.
    KORVA_TRY(const std::int64_t code, misc::get_at(n, static_cast<std::size_t>(6 + 3 * j), "iid"));
    if (code == 1) continue;
    if (auto e = from_number<EnchantmentType>(code)) {
      enchantments[*e] = command::EnchantmentIdent::from(static_cast<std::uint8_t>(j + 1));
    } else {
      // The type is one below the code; the lowest code has no 64-bit type below it.
      kUnlockablesLog.warn("Unknown witch enchant itemtype: {}",
                           code == std::numeric_limits<std::int64_t>::min()
                               ? std::string("-9223372036854775809")
                               : std::to_string(code - 1));
    }
  }
  return {};
}

void update_achievements(std::vector<Achievement>& list, std::span<const std::int64_t> numbers) {
  // The first half holds the flags and the second half the number that goes with each: 1, 0, 5, 7
  // becomes true with 5 and false with 7. An odd count cannot be split that way, so the list is
  // left empty.
  list.clear();
  if (numbers.size() % 2 != 0) {
    kUnlockablesLog.warn("achievement data has the wrong length: {}", numbers.size());
    return;
  }
  const std::size_t n = numbers.size() / 2;
  for (std::size_t k = 0; k < n; ++k)
    list.push_back(Achievement{numbers[k] == 1, numbers[n + k]});
}

// ---- Pets ----

namespace {

// Built once; a new section takes a dropped section's habitats or copies these.
const std::map<HabitatType, Habitat>& habitat_defaults() {
  static const std::map<HabitatType, Habitat> all = [] {
    std::map<HabitatType, Habitat> out;
    for (std::size_t h = 0; h < 5; ++h) {
      const HabitatType type = *from_position<HabitatType>(h);
      Habitat& hab = out[type];
      for (std::size_t i = 0; i < 20; ++i) {
        // Ids run on through the habitats, 20 in each: the first has 1 to 20 and the fifth 81 to
        // 100. Pets::update and read_pet_stats count on the same numbering.
        hab.pets[i].id = static_cast<std::uint32_t>(20 * h + i + 1);
        hab.pets[i].element = type;
      }
    }
    return out;
  }();
  return all;
}

using HabitatSpares = section_defaults::Spares<HabitatType, Habitat>;

}  // namespace

std::map<HabitatType, Habitat> Pets::default_habitats() {
  return HabitatSpares::take(habitat_defaults());
}

void drop_section(std::optional<Pets>& pets) {
  if (!pets) return;
  // Has to come before the reset, which destroys the section and the habitats with it.
  HabitatSpares::give_back(pets->habitats, habitat_defaults());
  pets.reset();
}

// Reads five habitats of 20 pets. Values for a pet sit at its overall index plus a base, and
// values for a habitat at h plus a base. Pet 45 is h 2 and i 4, so idx is 44, its level is at 46
// and its fruits are at 154. The stats written by update_pet_stats are not touched here, so they
// survive a new answer.
Result<void> Pets::update(std::span<const std::int64_t> n, std::int64_t offset) {
  for (std::size_t h = 0; h < 5; ++h) {
    const HabitatType type = *from_position<HabitatType>(h);
    Habitat& hab = habitats[type];
    KORVA_TRY(const std::uint32_t count, misc::get_u32_at(n, 210 + h, "pet exp", 20));
    // At 20 the habitat is marked as finished, and the level of a next pet is neither read nor
    // kept.
    if (count == 20) {
      hab.exploration = HabitatExploration{true, 0, 0};
    } else {
      KORVA_TRY(const std::uint16_t next, misc::get_u16_at(n, 238 + h, "next exp pet lvl", 0));
      hab.exploration = HabitatExploration{false, count, next};
    }
    for (std::size_t i = 0; i < 20; ++i) {
      const std::size_t idx = 20 * h + i;
      Pet& pet = hab.pets[i];
      pet.id = static_cast<std::uint32_t>(idx + 1);
      KORVA_TRY(pet.level, misc::get_u16_at(n, idx + 2, "pet level", 0));
      KORVA_TRY(pet.fruits_today, misc::get_u16_at(n, idx + 110, "pet fruits td", 0));
      pet.element = type;
      // i counts from 0, so with a count of 3 the first four pets can be found, as long as they
      // are still at level 0.
      pet.can_be_found = pet.level == 0 && i <= count;
    }
    KORVA_TRY(const std::int64_t battled, misc::get_at(n, 223 + h, "pet battled"));
    hab.battled_opponent = battled == 1;
  }
  KORVA_TRY(total_collected, misc::get_u16_at(n, 103, "total pets", 0));
  KORVA_TRY(opponent.id, misc::get_u32_at(n, 231, "pet opponent id", 0));
  KORVA_TRY(opponent.next_free_battle, misc::get_time_at(n, 232, "next free pet fight", offset));
  KORVA_TRY(rank, misc::get_u32_at(n, 233, "pet rank", 0));
  KORVA_TRY(honor, misc::get_u32_at(n, 234, "pet honor", 0));
  KORVA_TRY(opponent.pet_count, misc::get_u32_at(n, 235, "pet enemy count", 0));
  KORVA_TRY(opponent.level_total, misc::get_u32_at(n, 236, "pet enemy lvl total", 0));
  KORVA_TRY(opponent.reroll_date, misc::get_time_at(n, 237, "pet enemy reroll date", offset));
  KORVA_TRY(const misc::Numbers bonus, misc::rest_from(n, 250, "pet atr boni"));
  atr_bonus.update_from_list(bonus);
  return {};
}

CoreError pet_element_error(std::uint64_t pet_index) {
  return CoreError::parse_failed("det pet typ", std::to_string(pet_index));
}

namespace {

// Fills a local object and returns it with its habitat, so nothing in Pets changes unless every
// required read succeeds.
Result<std::pair<HabitatType, PetStats>> read_pet_stats(std::span<const std::int64_t> n) {
  PetStats s;
  KORVA_TRY(const std::uint32_t id, misc::get_u32_at(n, 0, "pet index", 0));
  s.id = id;
  KORVA_TRY(s.level, misc::get_u16_at(n, 1, "pet lvl", 0));
  KORVA_TRY(s.armor, misc::get_u16_at(n, 2, "pet armor", 0));
  KORVA_TRY(const std::int64_t cls, misc::get_at(n, 3, "pet class"));
  auto c = from_number<Class>(cls);
  if (!c) return fail(CoreError::parse_failed("pet class", std::to_string(cls)));
  s.class_ = *c;
  KORVA_TRY(s.min_damage, misc::get_u16_at(n, 14, "min damage", 0));
  KORVA_TRY(s.max_damage, misc::get_u16_at(n, 15, "max damage", 0));
  KORVA_TRY(const std::int64_t element, misc::get_at(n, 16, "pet element"));
  // 1 to 5 name the habitat directly. 0 leaves it to the id, with 20 pets to a habitat: 45 gives
  // (45 - 1) / 20 = 2, the third one. Holding the id to 1 to 100 keeps id - 1 from wrapping and
  // the position below five.
  if (element >= 1 && element <= 5) {
    s.element = *from_position<HabitatType>(static_cast<std::size_t>(element - 1));
  } else if (element == 0) {
    if (id < 1 || id > 100) return fail(pet_element_error(id));
    s.element = *from_position<HabitatType>((id - 1) / 20);
  } else {
    return fail(CoreError::parse_failed("det pet typ", std::to_string(element)));
  }
  KORVA_TRY(const misc::Numbers attrs, misc::rest_from(n, 4, "pet attrs"));
  s.attributes.update_from_list(attrs);
  KORVA_TRY(const misc::Numbers bonus, misc::rest_from(n, 9, "pet bonus"));
  s.bonus_attributes.update_from_list(bonus);
  return std::pair{s.element, s};
}

}  // namespace

// Logs a failed read and leaves the stored stats as they were; the caller is not told.
void Pets::update_pet_stats(std::span<const std::int64_t> numbers) {
  auto r = read_pet_stats(numbers);
  if (!r) {
    kUnlockablesLog.error("{}", r.error());
    return;
  }
  // Adding 19 gives the same slot as subtracting 1 but does not wrap at id 0: 45 gives 64 % 20 =
  // 4, the fifth pet. The result stays within 0 to 19 for any id, which matters because the id is
  // not checked when the element was given as 1 to 5.
  const std::size_t slot = static_cast<std::size_t>((r->second.id + 19) % 20);
  habitats[r->first].pets[slot].stats = r->second;
}

// ---- Idle game ----

std::optional<std::int64_t> big_number_to_i64(const mpz_class& number) {
  // get_si would quietly return the low bits of a number that is too large, so the fit is tested
  // first. The range is that of the platform's long.
  if (!number.fits_slong_p()) return std::nullopt;
  return static_cast<std::int64_t>(number.get_si());
}

mpz_class clone_big_number(const mpz_class& number) {
  return number;
}

void assign_big_number(mpz_class& to, const mpz_class& from) {
  to = from;  // reuses the destination's limbs when they are enough
}

bool big_number_eq(const mpz_class& a, const mpz_class& b) {
  return cmp(a, b) == 0;
}

std::map<IdleBuildingType, IdleBuilding> IdleGame::default_buildings() {
  // operator[] puts a default building in the map for each variant, so the map has an entry for a
  // type before any answer is read.
  std::map<IdleBuildingType, IdleBuilding> out;
  for (const EnumVariant& v : variants_of<IdleBuildingType>())
    out[static_cast<IdleBuildingType>(v.number)];
  return out;
}

std::optional<IdleGame> IdleGame::parse(std::span<const mpz_class> n, std::int64_t offset) {
  // The highest index used below is 108 + 9 = 117, so this one test covers all the direct accesses
  // to n.
  if (n.size() <= 117) return std::nullopt;
  auto u32 = [&](std::size_t i) -> std::optional<std::uint32_t> {
    // get_ui ignores the sign and cuts a large number, so both are tested before its value is
    // used. The last test matters where long has 64 bits.
    if (sgn(n[i]) < 0 || !n[i].fits_ulong_p() || n[i].get_ui() > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<std::uint32_t>(n[i].get_ui());
  };
  // Everything goes into a local object, so a failure further down gives nullopt and never a
  // half-filled game.
  IdleGame g;
  for (std::size_t k = 0; k < 3; ++k) {
    auto item = big_number_to_i64(n[65 + k]);
    auto price = big_number_to_i64(n[68 + k]);
    if (!item || !price) return std::nullopt;
    // A slot becomes an offer only when both the item and its price are above 0; numbers that fit
    // but are not positive leave it without one and do not fail the parse.
    if (*item > 0 && *price > 0) g.merchant[k] = IdleMerchantOffer{*item, *price};
  }
  auto resets = u32(2);
  if (!resets) return std::nullopt;
  g.resets = *resets;
  auto trader = big_number_to_i64(n[63]);
  if (!trader) return std::nullopt;
  auto new_goods = to_local_time(offset, *trader, "trader time");
  if (!new_goods) return std::nullopt;
  g.merchant_new_goods = *new_goods;
  auto offer_end = big_number_to_i64(n[64]);
  if (!offer_end) return std::nullopt;
  // Unlike the time for new goods, which must convert or the parse fails, this one may come out
  // empty.
  g.merchant_offer_valid_until = to_local_time(offset, *offer_end, "trader offer end");
  g.current_money = n[72];
  g.total_gained = n[73];
  g.gained_this_session = n[74];
  g.sacrifice_runes = n[75];
  g.current_runes = n[76];
  for (std::size_t k = 0; k < 10; ++k) {
    // The buildings have the enum numbers 1 to 10, and each property is a run of ten numbers. The
    // third building, k = 2, has its level at 5, its earning at 15 and its single upgrade cost at
    // 80.
    IdleBuilding& b = g.buildings[static_cast<IdleBuildingType>(k + 1)];
    auto level = u32(3 + k);
    if (!level) return std::nullopt;
    b.level = *level;
    b.earning = n[13 + k];
    auto start = big_number_to_i64(n[23 + k]);
    auto end = big_number_to_i64(n[33 + k]);
    if (!start || !end) return std::nullopt;
    b.cycle_start = to_local_time(offset, *start, "idle cycle start time");
    b.cycle_end = to_local_time(offset, *end, "idle cycle end time");
    b.golden = n[53 + k] == 1;
    b.upgrade_cost = n[78 + k];
    b.upgrade_cost_10x = n[88 + k];
    b.upgrade_cost_25x = n[98 + k];
    b.upgrade_cost_100x = n[108 + k];
  }
  return g;
}

// ---- Hellevator ----

std::optional<HellevatorTreatType> treat_type_from_number(std::int64_t number, bool shop_form) {
  // shop_form changes only the reporting: an unknown number from the shop is passed to maybe_new,
  // one from the treat in use is not. Both give nullopt, which read_save turns into Unknown.
  if (auto t = from_number<HellevatorTreatType>(number)) return t;
  if (shop_form) misc::maybe_new("hellevator shop treat", number);
  return std::nullopt;
}

Result<HellevatorTreatBonus> HellevatorTreatBonus::parse(std::span<const std::int64_t> n) {
  HellevatorTreatBonus b;
  KORVA_TRY(const std::int64_t typ, misc::get_at(n, 0, "hellevator treat bonus"));
  // Only 14 has a type of its own here. -1, 0 and 240 also become Unknown, but they are expected
  // and so not noted as new.
  b.typ = typ == 14 ? HellevatorTreatBonusType::ExtraDamage : HellevatorTreatBonusType::Unknown;
  if (typ != -1 && typ != 0 && typ != 14 && typ != 240) misc::note_new("hellevator treat bonus", typ);
  KORVA_TRY(b.amount, misc::get_u32_at(n, 1, "hellevator treat bonus a", 0));
  return b;
}

std::optional<HellevatorDailyReward> HellevatorDailyReward::parse(std::span<const std::int64_t> n) {
  // Ten numbers are needed. Chests and contents lie apart: gold chests at 2 go with silver at 5,
  // fortress chests at 3 with wood and stone at 6 and 7, and blacksmith chests at 4 with arcane
  // and metal at 8 and 9.
  if (n.size() <= 9) return std::nullopt;
  HellevatorDailyReward r;
  r.start_level = misc::narrow_or_warn<std::uint16_t>(n[0], "start level", 0);
  r.end_level = misc::narrow_or_warn<std::uint16_t>(n[1], "end level", 0);
  r.gold_chests = misc::narrow_or_warn<std::uint16_t>(n[2], "gold chests", 0);
  r.silver = misc::narrow_or_warn<std::uint64_t>(n[5], "silver reward", 0);
  r.fortress_chests = misc::narrow_or_warn<std::uint16_t>(n[3], "ft chests", 0);
  r.wood = misc::narrow_or_warn<std::uint64_t>(n[6], "wood reward", 0);
  r.stone = misc::narrow_or_warn<std::uint64_t>(n[7], "stone reward", 0);
  r.blacksmith_chests = misc::narrow_or_warn<std::uint16_t>(n[4], "bs chests", 0);
  r.arcane = misc::narrow_or_warn<std::uint64_t>(n[8], "arcane reward", 0);
  r.metal = misc::narrow_or_warn<std::uint64_t>(n[9], "metal reward", 0);
  return r;
}

Result<HellevatorMonster> HellevatorMonster::parse(std::span<const std::int64_t> n) {
  HellevatorMonster m;
  KORVA_TRY(m.id, misc::get_at(n, 0, "h monster id"));
  KORVA_TRY(m.level, misc::get_u32_at(n, 1, "h monster level", 0));
  KORVA_TRY(const std::int64_t typ, misc::get_at(n, 2, "h monster typ"));
  // These numbers are cast straight to MonsterElement, so the enum values must stay equal to the
  // ones sent. Any other number becomes Unknown and does not fail the read.
  if (typ == 1 || typ == 2 || typ == 3 || typ == 240) {
    m.typ = static_cast<MonsterElement>(typ);
  } else {
    misc::maybe_new("h monster typ", typ);
    m.typ = MonsterElement::Unknown;
  }
  return m;
}

// Codes 1 to 10 map to the kinds by position, so reordering Kind would change what a code means. 0
// and 11 to 15 are fruits, the latter by habitat: 13 is position 2, the third. For the other kinds
// Shadow is a mere filler.
HellevatorMonsterRewardType gt_reward_kind(std::int64_t code) {
  using K = HellevatorMonsterRewardType::Kind;
  if (code == 0) return {K::Fruit, HabitatType::Shadow};
  if (code >= 11 && code <= 15)
    return {K::Fruit, *from_position<HabitatType>(static_cast<std::size_t>(code - 11))};
  if (code >= 1 && code <= 10) return {static_cast<K>(code - 1), HabitatType::Shadow};
  return {K::Unknown, HabitatType::Shadow};
}

// The reference points into the optional, so it must not be used after active has been reset or
// replaced.
HellevatorActive& Hellevator::active_or_create() {
  if (!active) active.emplace();
  return *active;
}

Result<void> Hellevator::read_times(std::span<const std::int64_t> n, std::int64_t offset) {
  KORVA_TRY(start, misc::get_time_at(n, 0, "event start", offset));
  KORVA_TRY(end, misc::get_time_at(n, 1, "event end", offset));
  KORVA_TRY(collect_time_end, misc::get_time_at(n, 3, "claim time end", offset));
  return {};
}

Result<void> Hellevator::read_save(std::span<const std::int64_t> n, std::int64_t offset) {
  // The record is created before the first read, so one exists even when that read fails, and
  // status then goes by its floor.
  HellevatorActive& a = active_or_create();
  KORVA_TRY(a.key_cards, misc::get_u32_at(n, 0, "h key cards", 0));
  KORVA_TRY(a.next_card_generated, misc::get_time_at(n, 1, "next card", offset));
  KORVA_TRY(a.next_reset, misc::get_time_at(n, 2, "h next reset", offset));
  KORVA_TRY(a.current_floor, misc::get_u32_at(n, 3, "h current floor", 0));
  KORVA_TRY(a.points, misc::get_u32_at(n, 4, "h points", 0));
  KORVA_TRY(a.start_contrib_date, misc::get_time_at(n, 5, "start contrib", offset));
  KORVA_TRY(const std::int64_t final_reward, misc::get_at(n, 6, "hellevator final"));
  a.has_final_reward = final_reward == 1;
  KORVA_TRY(a.own_best_floor, misc::get_u32_at(n, 7, "hellevator best rank", 0));
  for (std::size_t i = 0; i < 3; ++i) {
    // The shop is five runs of three numbers, one run for each property. Item 1 has its type at 9,
    // its special mark at 12, its price at 15, its duration at 18 and its strength at 21.
    HellevatorTreat& t = a.shop_items[i];
    KORVA_TRY(const std::int64_t typ, misc::get_at(n, 8 + i, "shop item start"));
    t.typ = treat_type_from_number(typ, true).value_or(HellevatorTreatType::Unknown);
    KORVA_TRY(const std::int64_t special, misc::get_at(n, 11 + i, "hellevator shop special"));
    t.is_special = special > 0;
    // The fallback is the largest 32-bit number where the other fields use 0, so a price that
    // falls back does not look like a free item.
    KORVA_TRY(t.price, misc::get_u32_at(n, 14 + i, "hellevator shop price", 0xFFFFFFFFu));
    KORVA_TRY(t.duration, misc::get_u32_at(n, 17 + i, "hellevator shop duration", 0));
    KORVA_TRY(t.effect_strength, misc::get_u32_at(n, 20 + i, "hellevator effect str", 0));
  }
  KORVA_TRY(const std::int64_t current, misc::get_at(n, 23, "current ctyp"));
  // 0 or less means that no treat is in use. Otherwise the treat is built in a local and stored
  // last, so a failed read keeps the previous one whole. No price is read for it.
  if (current <= 0) {
    a.current_treat.reset();
  } else {
    HellevatorTreat t;
    t.typ = treat_type_from_number(current, false).value_or(HellevatorTreatType::Unknown);
    KORVA_TRY(const std::int64_t special, misc::get_at(n, 24, "current item special"));
    t.is_special = special > 0;
    KORVA_TRY(t.duration, misc::get_u32_at(n, 25, "current item remaining", 0));
    KORVA_TRY(t.effect_strength, misc::get_u32_at(n, 26, "current item effect", 0));
    a.current_treat = t;
  }
  KORVA_TRY(a.earned_today, misc::get_u32_at(n, 27, "points earned today", 0));
  KORVA_TRY(a.earned_yesterday, misc::get_u32_at(n, 29, "points earned yd", 0));
  return {};
}

void HellevatorActive::read_rank(std::string_view text) {
  auto number = [](std::string_view t) {
    return misc::parse_int<std::uint32_t>(misc::trim_ws(t)).value_or(0);
  };
  text = misc::trim_ws(text);
  // "12/340" gives rank 12 of 340. Without a slash the whole text is the rank and the total is 0.
  // Blanks around either part are cut off, and a part that is no number becomes 0.
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    guild_rank = number(text);
    guild_rank_of = 0;
  } else {
    guild_rank = number(text.substr(0, slash));
    guild_rank_of = number(text.substr(slash + 1));
  }
}

Result<void> HellevatorActive::read_monster_rewards(std::span<const std::int64_t> n) {
  // Rewards come in threes: a code, a number that is logged when it is not 0, and the amount. A
  // group whose code is not above 0 is passed over, and an incomplete last group is ignored. If an
  // amount fails, the rewards read before it stay in the list.
  monster_rewards.clear();
  for (std::size_t at = 0; at + 3 <= n.size(); at += 3) {
    if (n[at] <= 0) continue;
    const std::int32_t t = misc::get_i32_at(n, at + 1, "gt monster reward typ").value_or(0);
    if (t != 0) kUnlockablesStateLog.warn("hellevator monster t: {}", t);
    KORVA_TRY(const std::uint64_t amount, misc::get_u64_at(n, at + 2, "gt monster reward amount", 0));
    monster_rewards.push_back(HellevatorMonsterReward{gt_reward_kind(n[at]), amount});
  }
  return {};
}

Result<void> HellevatorActive::read_raid_fights(std::span<const std::int64_t> n, std::int64_t offset) {
  KORVA_TRY(const auto signup, misc::get_time_at(n, 0, "h raid signup start", offset));
  guild_raid_signup_start = signup.value_or(clock::LocalTime{});
  KORVA_TRY(const auto next, misc::get_time_at(n, 1, "h raid next attack", offset));
  guild_raid_start = next.value_or(clock::LocalTime{});
  KORVA_TRY(const misc::Numbers fights, misc::rest_from(n, 2, "hellevator_fights"));
  // Each floor takes five numbers, with floor 1 in element 0. The first number of a group is not
  // used.
  const std::size_t groups = fights.size() / 5;
  // The list may grow here but never shrinks, because read_raid_participants keeps its names in
  // the same floors and may already have added more of them.
  if (guild_raid_floors.size() < groups) guild_raid_floors.resize(groups);
  for (std::size_t i = 0; i < groups; ++i) {
    HellevatorRaidFloor& f = guild_raid_floors[i];
    f.today = fights[5 * i + 1];
    f.yesterday = fights[5 * i + 2];
    f.point_reward = misc::narrow_or_warn<std::uint32_t>(fights[5 * i + 3], "floor t-reward", 0);
    f.silver_reward = misc::narrow_or_warn<std::uint64_t>(fights[5 * i + 4], "floor c-reward", 0);
  }
  return {};
}

void HellevatorActive::read_raid_participants(std::string_view text, bool yesterday) {
  auto list = [yesterday](HellevatorRaidFloor& f) -> std::vector<std::string>& {
    return yesterday ? f.yesterday_assigned : f.today_assigned;
  };
  // Clears the names of the chosen day on all floors, so someone who has left a floor does not
  // stay listed. The other day's names and the fight numbers are kept.
  for (HellevatorRaidFloor& f : guild_raid_floors)
    list(f).clear();
  const std::vector<std::string_view> parts = misc::split(text, '/');
  for (std::size_t at = 0; at + 2 <= parts.size(); at += 2) {
    // The text holds pairs of a name and a floor counted from 1: a/2/b/1 puts a into element 1 and
    // b into element 0. A floor that is 0 or no number drops its name in silence.
    auto floor = misc::parse_int<std::uint64_t>(parts[at + 1]);
    if (!floor || *floor == 0) continue;
    // The floor number decides the size of the list, so it is held to the limit before the resize;
    // otherwise one large number in the text would ask for that many floors.
    if (*floor > kMaxRaidFloors) {
      kUnlockablesStateLog.warn(
          "Hellevator raid floor {} of {} is past the last floor kept ({}); the name is ignored", *floor,
          parts[at], kMaxRaidFloors);
      continue;
    }
    if (guild_raid_floors.size() < *floor) guild_raid_floors.resize(*floor);
    list(guild_raid_floors[*floor - 1]).push_back(std::string(parts[at]));
  }
}

// Inside the event window, with both ends left out, the floor decides: 0 counts as not entered,
// just like having no record. Outside it a record can still mean a claimable reward, until
// collect_time_end and only while has_final_reward is not set. A missing start or end counts as
// outside.
HellevatorStatus Hellevator::status(const clock::Clock& clock) const {
  const clock::LocalTime now = clock.local();
  const bool in_window = start && end && *start < now && now < *end;
  if (!active) return in_window ? HellevatorStatus::NotEntered : HellevatorStatus::NotAvailable;
  if (in_window)
    return active->current_floor != 0 ? HellevatorStatus::Climbing : HellevatorStatus::NotEntered;
  if (collect_time_end && !active->has_final_reward)
    return clock.local() < *collect_time_end ? HellevatorStatus::RewardClaimable
                                             : HellevatorStatus::NotAvailable;
  return HellevatorStatus::NotAvailable;
}

// ---- World boss ----

namespace {
std::uint32_t u32_or_0(std::int64_t v) {
  // A number that does not fit becomes 0 and is not cut to its low bits, since 4294967297 would
  // then pass for a plausible 1.
  return v >= 0 && v <= 0xFFFFFFFFLL ? static_cast<std::uint32_t>(v) : 0;
}
std::uint8_t ammo_kind(std::int64_t v) {
  // 4 is a kind of its own and also the catch-all for any number outside 1 to 4, so the result is
  // always in that range.
  return v >= 1 && v <= 4 ? static_cast<std::uint8_t>(v) : 4;
}
}  // namespace

Result<void> WorldBoss::read_character(std::span<const std::int64_t> n, std::int64_t offset) {
  KORVA_TRY(catalysts, misc::get_u32_at(n, 0, "wb catalysts", 0));
  KORVA_TRY(medals, misc::get_u32_at(n, 1, "wb medals", 0));
  KORVA_TRY(rank, misc::get_u32_at(n, 2, "wb rank", 0));
  KORVA_TRY(const std::int64_t segment, misc::get_at(n, 3, "wb segment"));
  // Only 2 and 3 are told apart; any other number, known or not, ends up as Top.
  current_segment = segment == 2   ? WorldBossTarget::Middle
                    : segment == 3 ? WorldBossTarget::Bottom
                                   : WorldBossTarget::Top;
  KORVA_TRY(attack_timer, misc::get_time_at(n, 5, "wb attack timer", offset));
  KORVA_TRY(damage_per_hour, misc::get_u32_at(n, 6, "wb dmg per hour", 0));
  KORVA_TRY(damage_per_attack, misc::get_u32_at(n, 7, "wb dmg per attack", 0));
  KORVA_TRY(damage_comparative, misc::get_u32_at(n, 8, "wb dmg comparative", 0));
  KORVA_TRY(loot_per_hour, misc::get_u32_at(n, 9, "wb loot per hour", 0));
  KORVA_TRY(next_battle_loot_issued, misc::get_time_at(n, 14, "wb next loot", offset));
  return {};
}

Result<void> WorldBoss::read_ammo(std::span<const std::int64_t> n) {
  KORVA_TRY(const std::int64_t kind, misc::get_at(n, 0, "wb ammo typ"));
  ammo.kind = ammo_kind(kind);
  KORVA_TRY(ammo.amount, misc::get_u32_at(n, 1, "wb ammo amount", 0));
  KORVA_TRY(ammo.extra, misc::get_u32_at(n, 2, "wb ammo extra", 0));
  return {};
}

void WorldBoss::read_ammo_store(std::span<const std::int64_t> n) {
  // An offer takes six numbers, and an incomplete group at the end is left out. The fourth number
  // is kept as it is in 64 bits, while the other amounts become 0 when they do not fit.
  ammo_offers.clear();
  for (std::size_t at = 0; at + 6 <= n.size(); at += 6)
    ammo_offers.push_back(WorldBossAmmoOffer{ammo_kind(n[at]), u32_or_0(n[at + 1]), u32_or_0(n[at + 2]),
                                             n[at + 3], u32_or_0(n[at + 4]), u32_or_0(n[at + 5])});
}

void WorldBoss::read_battle(std::string_view text) {
  // An existing battle is updated in place. Parts that are missing or no number count as 0, so a
  // short text still gives a battle and the method has no error to return.
  WorldBossBattle& b = battle ? *battle : battle.emplace();
  const std::vector<std::string_view> p = misc::split(text, '/');
  auto part = [&](std::size_t i) {
    return i < p.size() ? misc::parse_int<std::int64_t>(p[i]) : std::nullopt;
  };
  b.boss_nr = u32_or_0(part(0).value_or(0));
  b.unknown = part(1).value_or(0);
  const std::int64_t weak = part(2).value_or(0);
  b.weak_point = weak >= 0 && weak <= 3 ? static_cast<std::uint8_t>(weak) : 0;
  b.weak_point_hit = part(3).value_or(0) != 0;
}

Result<void> WorldBoss::read_catapult(std::span<const std::int64_t> n, std::int64_t offset) {
  // 17 is one time and four slots of four numbers. A short list is only reported: past the end the
  // slot values read as 0, and a type of 0 empties the slot.
  if (n.size() < 17)
    kUnlockablesStateLog.warn(
        "wb catapult: expected 17 fields (breaks + 4 slots x 4), got {} \xE2\x80\x94 slots past the end will read as empty. Raw: {}",
        n.size(), misc::list_text(n));
  KORVA_TRY(catapult.breaks, misc::get_time_at(n, 0, "wb catapult breaks", offset));
  for (std::size_t k = 0; k < 4; ++k) {
    auto at = [&](std::size_t i) { return i < n.size() ? n[i] : 0; };
    const std::size_t base = 1 + 4 * k;
    const std::int64_t typ = at(base);
    // Without a breaks time all slots are emptied, whatever their numbers say. Slot k starts at 1
    // + 4 * k, so slot 2 takes 9 to 12.
    if (!catapult.breaks || typ < 1) {
      catapult.slots[k].reset();
      continue;
    }
    CatapultSlot s;
    // The type is at least 1 here, and anything above 5 is folded into 5, so the cast stays within
    // 1 to 5.
    s.kind = static_cast<CatapultUpgradeType>(typ <= 5 ? typ : 5);
    const std::int64_t restriction = at(base + 1);
    s.restriction = restriction >= 0 && restriction < 4 ? static_cast<std::uint8_t>(restriction) : 0;
    const std::int64_t amount = at(base + 2);
    s.amount = amount >= 0 && amount < 256 ? static_cast<std::uint8_t>(amount) : 0;
    s.effect = at(base + 3);
    catapult.slots[k] = s;
  }
  return {};
}

void WorldBoss::read_upgrade_store(std::span<const std::int64_t> n) {
  upgrade_offers.clear();
  for (std::size_t at = 0; at + 7 <= n.size(); at += 7) {
    // A group of seven with a kind of 0 or less is an empty place and gives no offer, so an
    // offer's index may differ from its place in the list. Kinds and restrictions are limited in
    // the same way as for the catapult slots.
    if (n[at] <= 0) continue;
    WorldBossUpgradeOffer o;
    o.kind = static_cast<CatapultUpgradeType>(n[at] < 5 ? n[at] : 5);
    o.restriction = n[at + 1] >= 0 && n[at + 1] < 4 ? static_cast<std::uint8_t>(n[at + 1]) : 0;
    o.value2 = n[at + 2];
    o.value3 = u32_or_0(n[at + 3]);
    o.value4 = u32_or_0(n[at + 4]);
    o.value5 = u32_or_0(n[at + 5]);
    o.value6 = u32_or_0(n[at + 6]);
    upgrade_offers.push_back(o);
  }
}

Result<void> WorldBoss::read_daily_chests(std::span<const std::int64_t> n) {
  for (std::size_t i = 0; i < 4; ++i) {
    // Each chest is stored as soon as it is read, so an error at a later one leaves the earlier
    // ones updated.
    KORVA_TRY(daily_chests[i], misc::get_u32_at(n, i, "wb daily chest", 0));
  }
  return {};
}

std::uint32_t WorldBoss::rank_max(std::int64_t number) {
  // A negative number or one above 32 bits gives 0.
  return u32_or_0(number);
}

}  // namespace korva_sf_core::gamestate
