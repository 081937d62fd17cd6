/*
 * Decodes fight text and number lists into fight records, and maps the numeric codes in them to
 * enum values. A key selects a slot of LastFight through fight_for_key, then parse_header fills
 * that slot's two fighters and parse_actions its list of actions, while update_groups and
 * update_result set what belongs to the fight as a whole. CombatLogEntry::parse stands apart and
 * builds one log entry from text pieces. Faulty input is met in two ways: a bad fighter or group
 * line is dropped, whereas bad actions, results and log entries return an error.
 */
#include "core/gamestate/arena.h"

#include "core/base/log.h"
#include "core/base/misc.h"
#include "core/base/text.h"
#include "core/gamestate/try.h"

namespace korva_sf_core::gamestate {
namespace {

constexpr log::Target kArenaLog("korva_sf_core::gamestate::arena");
constexpr log::Target kArenaStateLog("korva_sf_core::gamestate");

}  // namespace

// Compares text, not numbers, so "-0910" would not match.
bool is_special_fighter_code(std::string_view text) {
  return text == "-910" || text == "-935" || text == "-933" || text == "-924";
}

std::string_view kind_name(FighterType::Kind kind) {
  // Indexed directly by the enum value, so the names must stay in the order of FighterType::Kind.
  static constexpr std::string_view kNames[] = {
      "Player", "Monster", "Companion", "FortressPillager", "FortressWall", "UnderworldMinion", "Pet"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view variant_name(FightActionType t) {
#define KORVA_FIGHT_ACTION_NAME(a) #a,
  // The names come in the order of KORVA_FIGHT_ACTIONS, so the enum's values must count up from 0
  // in that same order.
  static constexpr std::string_view kNames[] = {KORVA_FIGHT_ACTIONS(KORVA_FIGHT_ACTION_NAME)};
#undef KORVA_FIGHT_ACTION_NAME
  return kNames[static_cast<std::size_t>(t)];
}

// Total over all codes: 0 and 1 are both an Attack, 200 to 250 inclusive a SummonSpecial, and a
// code with no case becomes Unknown instead of an error.
FightActionType fight_action_from_code(std::uint32_t code) {
  using A = FightActionType;
  switch (code) {
    case 0:
    case 1:
      return A::Attack;
    case 2:
      return A::MushroomCatapult;
    case 3:
      return A::Blocked;
    case 4:
      return A::Evaded;
    case 5:
      return A::MinionAttack;
    case 6:
      return A::MinionAttackBlocked;
    case 7:
      return A::MinionAttackEvaded;
    case 25:
      return A::MinionCrit;
    default:
      return code >= 200 && code <= 250 ? A::SummonSpecial : A::Unknown;
  }
}

std::string_view variant_name(BattleType t) {
#define KORVA_BATTLE_TYPE_CASE(v, n) \
  case BattleType::v:                \
    return #v;
  switch (t) { KORVA_BATTLE_TYPES(KORVA_BATTLE_TYPE_CASE) }
#undef KORVA_BATTLE_TYPE_CASE
  // Reached only for a value outside the listed battle types; the result is then empty.
  return {};
}

std::optional<BattleType> battle_type_from_number(std::int64_t number) {
#define KORVA_BATTLE_TYPE_MATCH(v, n) \
  if (number == n) return BattleType::v;
  // Expands to one comparison per listed battle type; a number that matches none gives nothing,
  // which CombatLogEntry::parse turns into an error.
  KORVA_BATTLE_TYPES(KORVA_BATTLE_TYPE_MATCH)
#undef KORVA_BATTLE_TYPE_MATCH
  return std::nullopt;
}

// Reads one fighter from its pieces, or nothing if there are fewer than 28 or a required one does
// not parse. Piece 5 gives a first kind (Companion, Monster or Player), which piece 6 may then
// replace.
std::optional<FightParticipant> FightParticipant::parse(misc::Texts t) {
  if (t.size() < 6) return std::nullopt;
  auto f = misc::parse_or_warn_i64(t[5], "fighter typ");
  if (!f) return std::nullopt;
  FightParticipant p;
  if (*f >= -393 && *f <= -391) {
    p.typ.kind = FighterType::Kind::Companion;
    p.typ.companion = *f == -391   ? CompanionClass::Warrior
                      : *f == -392 ? CompanionClass::Mage
                                   : CompanionClass::Scout;
  } else if (*f < 1) {
    p.typ.kind = FighterType::Kind::Monster;
    // The negated number is the monster id, so -42 gives 42. The smallest int64 has no positive
    // counterpart and negating it would overflow, so -1 stands in, a value that no uint16_t can
    // hold.
    const std::int64_t id = *f == std::numeric_limits<std::int64_t>::min() ? -1 : -*f;
    p.typ.monster_id = misc::narrow_or_warn<std::uint16_t>(id, "monster_id", 0);
  } else {
    p.typ.kind = FighterType::Kind::Player;
  }

  if (t.size() < 15) return std::nullopt;
  for (std::size_t k = 0; k < 5; ++k) {
    // The five attributes are pieces 10 to 14, hence the length check of 15 above.
    auto v = misc::parse_int<std::int64_t>(t[10 + k]);
    if (!v) return std::nullopt;
    p.attributes.values[k] = misc::narrow_or_warn<std::uint32_t>(*v, "attribute val", 0);
  }

  if (t.size() < 28) return std::nullopt;
  auto cls = misc::parse_or_warn_i32(t[27], "fighter class");
  if (!cls) return std::nullopt;
  // Classes are numbered from 1 in the text and from 0 in the enum. Widening before the
  // subtraction keeps the smallest int32 from overflowing.
  auto c = from_number<Class>(static_cast<std::int64_t>(*cls) - 1);
  if (!c) return std::nullopt;
  p.class_ = *c;

  // Has to be set before piece 6 is examined, which is compared with it to recognise a pet.
  p.id = *f;

  // Piece 6 is either a numeric code or a name. A negative number outside the cases below changes
  // nothing.
  if (auto v = misc::parse_int<std::int64_t>(t[6])) {
    if (*v >= -770 && *v <= -740) {
      p.typ.kind = FighterType::Kind::FortressWall;
    } else if (*v == -712) {
      p.typ.kind = FighterType::Kind::FortressPillager;
    } else if (*v == 0) {
      if (is_special_fighter_code(t[15])) p.typ.kind = FighterType::Kind::UnderworldMinion;
    } else if (*v > 0) {
      // A player's own id repeated here marks a pet; any other positive number is kept as a name
      // made of digits.
      if (*v == p.id && p.typ.kind == FighterType::Kind::Player) {
        p.typ.kind = FighterType::Kind::Pet;
      } else {
        p.name = std::string(t[6]);
      }
    }
  } else {
    p.name = std::string(t[6]);
  }

  auto level = misc::parse_or_warn_u32(t[7], "fighter lvl");
  if (!level) return std::nullopt;
  auto life = misc::parse_or_warn_u32(t[8], "fighter life");
  if (!life) return std::nullopt;
  p.level = *level;
  p.life = *life;
  return p;
}

// Gives a fight number counted from 1, starting at the first digit in the key. No digit, an
// unreadable number or 0 all give 1, so callers can subtract 1 without wrapping.
std::size_t fight_index_from_key(std::string_view key) {
  // Continuation bytes of multi-byte characters are never ASCII digits.
  const auto digit = key.find_first_of("0123456789");
  if (digit == std::string_view::npos) return 1;
  auto n = misc::parse_int<std::uint64_t>(key.substr(digit));
  if (!n || *n == 0) return 1;
  if (*n > LastFight::kMaxFights) {
    kArenaStateLog.warn(
        "Fight header {} names fight {}, past the {} a response can hold. Reading it as the last one rather than sizing a list from it.",
        key, *n, LastFight::kMaxFights);
    return LastFight::kMaxFights;
  }
  return static_cast<std::size_t>(*n);
}

// Creates the fight on first use and only ever grows the list: key number 3 on an empty one makes
// three slots and returns the third. Fetch the reference again for each key, as a later resize may
// move the slots.
SingleFight& LastFight::fight_for_key(std::optional<LastFight>& last, std::string_view key) {
  const std::size_t n = fight_index_from_key(key);
  if (!last) last.emplace();
  if (last->fights.size() < n) last->fights.resize(n);
  return last->fights[n - 1];
}

void SingleFight::parse_header(std::string_view value) {
  const auto texts = misc::split(value, '/');
  // The first 47 pieces belong to fighter_a and the rest to fighter_b. As a fighter needs 28
  // pieces, fighter_b is filled only from 75 pieces on.
  if (texts.size() > 59) {
    const misc::Texts all(texts);
    fighter_a = FightParticipant::parse(all.first(47));
    fighter_b = FightParticipant::parse(all.subspan(47));
  } else {
    // Clears both, so that a reused slot does not keep the fighters of an earlier header.
    fighter_a.reset();
    fighter_b.reset();
    kArenaLog.warn("Fighter response too short");
  }
}

Result<void> SingleFight::parse_actions(std::string_view value, std::int64_t fight_version) {
  // Cleared before the version check, so a version of 2 or more succeeds with an empty list.
  actions.clear();
  if (fight_version >= 2) return {};
  const auto pieces = misc::split(value, ',');
  // Takes whole triples of actor id, action code and new life; with seven pieces, two actions are
  // read and the last piece is ignored.
  for (std::size_t i = 0; i + 3 <= pieces.size(); i += 3) {
    auto pid = misc::parse_or_warn_i64(pieces[i], "action pid");
    if (!pid) return fail(CoreError::parse_failed("action pid", std::string(pieces[i])));
    auto code = misc::parse_or_warn_u32(pieces[i + 1], "fight action");
    auto life = misc::parse_or_warn_i64(pieces[i + 2], "action new life");
    if (!life) return fail(CoreError::parse_failed("action new life", std::string(pieces[i + 2])));
    // An unreadable code does not fail the list, unlike the other two numbers: it counts as 0, an
    // Attack.
    actions.push_back(FightAction{*pid, *life, fight_action_from_code(code.value_or(0))});
  }
  return {};
}

void LastFight::update_groups(std::string_view value) {
  const auto pieces = misc::split(value, ',');
  std::optional<std::uint32_t> attacker, defender;
  if (pieces.size() >= 4) {
    attacker = misc::parse_int<std::uint32_t>(pieces[0]);
    defender = misc::parse_int<std::uint32_t>(pieces[1]);
  }
  if (!attacker || !defender) {
    kArenaLog.warn("Invalid fight group: {}", value);
    return;
  }
  // Assigned only once both ids have parsed, so a bad line leaves the earlier group data whole.
  group_attacker_id = attacker;
  group_defender_id = defender;
  group_attacker_name = std::string(pieces[2]);
  group_defender_name = std::string(pieces[3]);
}

Result<void> LastFight::update_result(misc::Numbers n) {
  if (n.empty()) return {};
  has_result = true;
  has_player_won = n[0] != 0;
  KORVA_READ(silver, misc::get_at(n, 2, "fight silver change"));
  silver_change = *silver;
  // A shorter list carries only the outcome and the silver; the remaining fields keep their
  // values.
  if (n.size() < 20) return {};
  KORVA_READ(xp, misc::get_u64_at(n, 3, "fight xp", 0));
  xp_change = *xp;
  KORVA_READ(mush, misc::get_u8_at(n, 4, "fight mushrooms", 0));
  mushroom_change = *mush;
  honor_change = n[5];
  KORVA_READ(pre, misc::get_u32_at(n, 7, "fight rank pre", 0));
  rank_pre_fight = *pre;
  KORVA_READ(post, misc::get_u32_at(n, 8, "fight rank post", 0));
  rank_post_fight = *post;
  item_won.reset();
  // The item starts at index 9 and needs 19 numbers, so 28 in all. The size is at least 20 here,
  // so the subtraction cannot wrap.
  if (n.size() - 9 >= 19) {
    KORVA_READ(item, Item::parse(n.subspan(9)));
    item_won = std::move(*item);
  }
  return {};
}

Result<CombatLogEntry> CombatLogEntry::parse(misc::Texts texts, std::int64_t offset) {
  CombatLogEntry e;
  KORVA_READ(id, misc::get_text_i64_at(texts, 0, "combat msg_id"));
  e.msg_id = *id;
  KORVA_READ(battle, misc::get_text_i64_at(texts, 3, "battle t"));
  KORVA_READ(when, misc::get_text_i64_at(texts, 4, "combat log time"));
  // The offset shifts the logged time to local time; a time that cannot be converted fails the
  // entry.
  auto time = to_local_time(offset, *when, "combat time");
  if (!time) return fail(CoreError::parse_failed("combat time", std::to_string(*when)));
  e.time = *time;
  auto typ = battle_type_from_number(*battle);
  if (!typ) return fail(CoreError::parse_failed("combat mt", std::to_string(*battle)));
  e.battle_type = *typ;
  KORVA_READ(name, misc::get_text_at(texts, 1, "clog player"));
  e.player_name = std::string(*name);
  KORVA_READ(won, misc::get_text_at(texts, 2, "clog won"));
  // Only the exact text "1" counts as a win; any other text is a loss, not an error.
  e.won = *won == "1";
  return e;
}

}  // namespace korva_sf_core::gamestate
