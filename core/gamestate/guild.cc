/*
 * Turns the delimited text and number lists of the game's guild answers into the fields of Guild
 * and OtherGuild. A save is first split into one flat list of numbers, and each field is then read
 * from a fixed index in it. The member list is shared state: the save, name, potion and knight
 * readers each resize it to their own count and fill different fields, matching members purely by
 * position. Readers that return a Result stop at the first failed read and keep what they have
 * already stored, while the void ones substitute defaults or skip entries.
 */
#include "core/gamestate/guild.h"

#include <limits>
#include <utility>

#include "core/base/log.h"
#include "core/base/misc.h"
#include "core/base/text.h"
#include "core/gamestate/try.h"

namespace korva_sf_core::gamestate {
namespace {

constexpr log::Target kGuildLog("korva_sf_core::gamestate::guild");

// Passed as the last argument of get_u64_at for silver prices and also for both hydra life values,
// so changing it affects more than prices.
constexpr std::uint64_t kNoSilver = std::numeric_limits<std::uint64_t>::max();

// The numbers of a guild save: one per '/'-piece, unreadable pieces 0.
std::vector<std::int64_t> save_numbers(std::string_view value) {
  std::vector<std::int64_t> out;
  misc::Pieces pieces(value, '/');
  // Each piece must yield exactly one entry, because the callers address the list by fixed index
  // and a dropped piece would shift every later field.
  while (auto n = next_i64_field(pieces))
    out.push_back(*n);
  return out;
}

// Removes every trailing c, so "1,2,," becomes "1,2"; separators inside the text stay. The result
// is a view into the caller's text, not a copy.
std::string_view trim_trailing(std::string_view text, char c) {
  while (!text.empty() && text.back() == c)
    text.remove_suffix(1);
  return text;
}

std::optional<BattlesJoined> battles_from(std::int64_t number, std::string_view name) {
  // Only the last two decimal digits decide: 111 gives 11 and so Both, 210 gives 10 and so Attack.
  // A remainder such as 0 is passed to maybe_new and leaves the member without a value. The
  // remainder of a negative number is zero or negative, so it also ends in the default case.
  const std::int64_t rem = number % 100;
  switch (rem) {
    case 1:
      return BattlesJoined::Defense;
    case 10:
      return BattlesJoined::Attack;
    case 11:
      return BattlesJoined::Both;
    default:
      misc::maybe_new(name, rem);
      return std::nullopt;
  }
}

// The emblem and description of a "…groupdescription" value; no emblem without '§'.
std::pair<std::optional<std::string>, std::string> split_description(std::string_view text) {
  constexpr std::string_view kSection = "\xC2\xA7";  // '§' in UTF-8
  // The first '§' splits the text; later ones stay in the description. A text that starts with '§'
  // yields an empty emblem, which callers can tell apart from no emblem at all.
  auto pos = text.find(kSection);
  if (pos == std::string_view::npos) return {std::nullopt, misc::unescape(text)};
  return {std::string(text.substr(0, pos)), misc::unescape(text.substr(pos + kSection.size()))};
}

}  // namespace

Result<std::optional<GuildFightTarget>> GuildFightTarget::from_numbers(std::span<const std::int64_t> numbers,
                                                                       std::int64_t offset) {
  // Both numbers are read before the id is tested, so a failed read of the time is an error even
  // when the id is 0 or 1. An empty optional means there is no fight to show, not that reading
  // failed.
  KORVA_TRY(const std::int64_t other, misc::get_at(numbers, 0, "gbattle other"));
  KORVA_TRY(const std::int64_t time, misc::get_at(numbers, 1, "gbattle time"));
  if (other == 0 || other == 1) return std::optional<GuildFightTarget>();
  auto date = to_local_time(offset, time, "next guild fight");
  if (!date) return std::optional<GuildFightTarget>();
  return std::optional<GuildFightTarget>(GuildFightTarget{static_cast<std::uint32_t>(other), *date});
}

Result<void> Guild::update_from_save(std::string_view value, std::int64_t offset) {
  const std::vector<std::int64_t> n = save_numbers(value);
  // The count comes first because it sizes the member list and bounds the loop below.
  KORVA_TRY(member_count, misc::get_u8_at(n, 3, "member count", 0));
  // Resizing rather than clearing keeps the names, potions and knights that other readers stored
  // for members still in range.
  members.resize(member_count);
  for (std::size_t i = 0; i < member_count; ++i) {
    // Per-member values lie in blocks, one number per member, so a field's index is the block
    // start plus i. For i = 2 the level is at 66, the last online time at 116, the treasure skill
    // at 216 and the rank at 316.
    GuildMember& m = members[i];
    KORVA_TRY(const std::int64_t fights, misc::get_at(n, 445 + i, "member fights joined"));
    m.battles_joined = battles_from(fights, "member fights joined");
    KORVA_TRY(m.level, misc::get_u16_at(n, 64 + i, "member level", 0));
    KORVA_TRY(m.last_online, misc::get_time_at(n, 114 + i, "member last online", offset));
    KORVA_TRY(m.treasure_skill, misc::get_u16_at(n, 214 + i, "member treasure skill", 0));
    KORVA_TRY(m.instructor_skill, misc::get_u16_at(n, 264 + i, "member master skill", 0));
    KORVA_TRY(const std::int64_t rank, misc::get_at(n, 314 + i, "member rank"));
    // The range test must precede the cast, since 1 to 4 are the only values GuildRank names. A
    // rank of 5, for example, is logged and stored as Invited.
    if (rank >= 1 && rank <= 4) {
      m.guild_rank = static_cast<GuildRank>(rank);
    } else {
      kGuildLog.warn("Unknown guild rank: {}", rank);
      m.guild_rank = GuildRank::Invited;
    }
    KORVA_TRY(m.portal_fought, misc::get_time_at(n, 164 + i, "member portal fought", offset));
    KORVA_TRY(m.guild_pet_lvl, misc::get_u16_at(n, 390 + i, "member pet skill", 0));
  }
  KORVA_TRY(honor, misc::get_u32_at(n, 13, "guild honor", 0));
  KORVA_TRY(id, misc::get_u32_at(n, 0, "guild id", 0));
  KORVA_TRY(finished_raids, misc::get_u16_at(n, 8, "finished raids", 0));

  // A fight target is a pair of id and time: 364 and 365 for the attack, 366 and 367 for the
  // defence. The spans start at the id, so from_numbers finds it at 0 and the time at 1.
  KORVA_TRY(const misc::Numbers attack_from, misc::rest_from(n, 364, "attacking guild"));
  KORVA_TRY(attacking, GuildFightTarget::from_numbers(attack_from, offset));
  KORVA_TRY(const misc::Numbers defend_from, misc::rest_from(n, 366, "attacking guild"));
  KORVA_TRY(defending, GuildFightTarget::from_numbers(defend_from, offset));
  // Index 365 is also the time of the attack target above; here it is kept even when the id there
  // is 0 or 1 and no target is stored.
  KORVA_TRY(next_attack_possible, misc::get_time_at(n, 365, "guild next attack time", offset));

  KORVA_TRY(pet_id, misc::get_u32_at(n, 377, "gpet id", 0));
  KORVA_TRY(pet_max_lvl, misc::get_u16_at(n, 378, "gpet max lvl", 0));

  KORVA_TRY(hydra.last_battle, misc::get_time_at(n, 382, "hydra pet lb", offset));
  KORVA_TRY(hydra.last_full, misc::get_time_at(n, 381, "hydra last defeat", offset));
  KORVA_TRY(hydra.current_life, misc::get_u64_at(n, 383, "ghydra clife", kNoSilver));
  KORVA_TRY(hydra.max_life, misc::get_u64_at(n, 384, "ghydra max clife", kNoSilver));
  KORVA_TRY(const misc::Numbers attrs, misc::rest_from(n, 385, "hydra attributes"));
  hydra.attributes.update_from_list(attrs);

  // Entries 6 and 7 each carry two values: the low 16 bits are a guild skill total, and the bits
  // above them are a portal value read further down. An entry 6 of 327980 is 5 * 65536 + 300, so
  // the skill total is 300 and the portal life percentage 5.
  KORVA_TRY(total_treasure_skill,
            misc::get_mapped_u16_at(n, 6, "guild total treasure skill", misc::low_16_bits));
  KORVA_TRY(total_instructor_skill,
            misc::get_mapped_u16_at(n, 7, "guild total instructor skill", misc::low_16_bits));
  KORVA_TRY(portal.life_percentage, misc::get_mapped_u8_at(n, 6, "guild portal life p", 100, shift_right_16));
  KORVA_TRY(portal.defeated_count, misc::get_mapped_u8_at(n, 7, "guild portal progress", 0, shift_right_16));
  return {};
}

void Guild::update_member_names(std::string_view value) {
  const std::vector<std::string_view> names = misc::split(value, ',');
  // The size follows the number of names, not member_count, and a shorter list drops the members
  // at the end with all their fields.
  members.resize(names.size());
  for (std::size_t k = 0; k < names.size(); ++k)
    members[k].name = std::string(names[k]);
}

void Guild::update_member_potions(std::string_view value) {
  std::vector<std::int64_t> codes;
  // An unreadable piece becomes 0 instead of being skipped, which keeps the later codes in their
  // members' groups of six.
  for (std::string_view piece : misc::split(trim_trailing(value, ','), ','))
    codes.push_back(misc::parse_or_warn_i64(piece, "member potion").value_or(0));
  // Each member takes six codes, and integer division ignores an incomplete last group: 13 codes
  // give two members.
  members.resize(codes.size() / 6);
  for (std::size_t k = 0; k < members.size(); ++k)
    for (std::size_t p = 0; p < 3; ++p)
      members[k].potions[p] = Potion::from_code(codes[6 * k + 2 * p]);
}

void Guild::update_member_knights(std::string_view value) {
  std::vector<std::int64_t> knights;
  misc::Pieces pieces(trim_trailing(value, ','), ',');
  while (auto n = next_readable_i64(pieces))
    knights.push_back(*n);
  // The list is resized to the number of values read, and the k-th value goes to the k-th member.
  members.resize(knights.size());
  for (std::size_t k = 0; k < knights.size(); ++k)
    members[k].knights = misc::narrow_or_warn<std::uint8_t>(knights[k], "guild knight", 0);
}

Result<void> Guild::update_fightable_guilds(std::string_view value) {
  const std::vector<std::string_view> p = misc::split(trim_trailing(value, '/'), '/');
  // Nine pieces describe one guild, so the count is checked after trailing slashes are trimmed.
  // The check comes before the clear below, so a rejected value leaves the previous list
  // untouched.
  if (p.size() % 9 != 0) {
    kGuildLog.warn("Invalid fightable targets len");
    return fail(CoreError::parse_failed("Fightable targets invalid length", std::string(value)));
  }
  fightable_guilds.clear();
  for (std::size_t g = 0; g + 9 <= p.size(); g += 9) {
    FightableGuild f;
    f.id = misc::parse_int<std::uint32_t>(p[g]).value_or(0);
    // Unescaping happens after the split, so a character it restores cannot be mistaken for a
    // separator.
    f.name = misc::unescape(p[g + 1]);
    f.emblem.raw = std::string(p[g + 2]);
    // An unreadable number becomes 0 here and in the other numeric fields, and the guild is still
    // listed.
    f.number_of_members = misc::parse_int<std::uint8_t>(p[g + 3]).value_or(0);
    f.members_min_level = misc::parse_int<std::uint32_t>(p[g + 4]).value_or(0);
    f.members_max_level = misc::parse_int<std::uint32_t>(p[g + 5]).value_or(0);
    f.members_average_level = misc::parse_int<std::uint32_t>(p[g + 6]).value_or(0);
    f.rank = misc::parse_int<std::uint32_t>(p[g + 7]).value_or(0);
    f.honor = misc::parse_int<std::uint32_t>(p[g + 8]).value_or(0);
    fightable_guilds.push_back(std::move(f));
  }
  return {};
}

// Prices come as silver and mushroom pairs in the order of kSkills: Treasure at 0 and 1,
// Instructor at 2 and 3, Pet at 4 and 5. A skill's entry is replaced only once both its numbers
// have been read, so a failure never stores half a price.
Result<void> Guild::update_skill_prices(std::span<const std::int64_t> numbers) {
  constexpr GuildSkill kSkills[] = {GuildSkill::Treasure, GuildSkill::Instructor, GuildSkill::Pet};
  for (std::size_t s = 0; s < 3; ++s) {
    GuildSkillPrice price;
    KORVA_TRY(price.silver, misc::get_u64_at(numbers, 2 * s, "guild upgr. silver", kNoSilver));
    KORVA_TRY(price.mushrooms, misc::get_u16_at(numbers, 2 * s + 1, "guild upgr. mush", 65535));
    upgrade_price[kSkills[s]] = price;
  }
  return {};
}

void Guild::update_description(std::string_view text) {
  auto [emblem_text, desc] = split_description(text);
  // The test is for presence, not content: an emblem that is present but empty still overwrites
  // the old one.
  if (emblem_text) emblem.raw = std::move(*emblem_text);
  description = std::move(desc);
}

std::vector<ChatMessage> Guild::chat_lines(std::string_view value) {
  std::vector<ChatMessage> out;
  for (std::string_view line : misc::split(value, '/')) {
    // The first space ends the clock, so user names may contain spaces. A line starting with a
    // space has an empty clock and is skipped for lack of a ':'.
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view clock_text = line.substr(0, space);
    std::string_view rest = line.substr(space + 1);
    // The first colon after the clock ends the user name; later colons belong to the message.
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    // "%H:%M": one or two digits each, hours below 24 and minutes below 60.
    const auto sep = clock_text.find(':');
    if (sep == std::string_view::npos) continue;
    auto hours = misc::parse_int<std::uint32_t>(clock_text.substr(0, sep));
    auto minutes = misc::parse_int<std::uint32_t>(clock_text.substr(sep + 1));
    // "9:05" passes, while "007:10", "12:345" and "24:00" are refused. A leading '+' is tested
    // separately so that a signed number cannot count as a clock part. Calling front() is valid
    // because a ':' was found, so the clock text is not empty.
    if (!hours || !minutes || *hours > 23 || *minutes > 59 || sep > 2 || clock_text.size() - sep - 1 > 2 ||
        clock_text.front() == '+' || clock_text[sep + 1] == '+')
      continue;
    std::string_view text = rest.substr(colon + 1);
    constexpr std::string_view kSection = "\xC2\xA7";
    // Strips spaces and '§' in any order and number, so "§ § hi" becomes "hi". This runs before
    // unescaping, so leading characters that unescaping restores are kept.
    for (;;) {
      if (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
      } else if (text.substr(0, kSection.size()) == kSection) {
        text.remove_prefix(kSection.size());
      } else {
        break;
      }
    }
    // For "12:34 name:§ text" this stores user "name", a time of 45240 seconds after midnight and
    // message "text".
    out.push_back(ChatMessage{std::string(rest.substr(0, colon)),
                              std::chrono::hours(*hours) + std::chrono::minutes(*minutes),
                              misc::unescape(text)});
  }
  return out;
}

// Uses the same index layout as the own guild's save, so a change of an index there usually
// concerns this reader too. Names already stored for members within the new count survive the
// resize.
Result<void> OtherGuild::update_from_save(std::string_view value, std::int64_t offset) {
  const std::vector<std::int64_t> n = save_numbers(value);
  KORVA_TRY(member_count, misc::get_u8_at(n, 3, "member count", 0));
  members.resize(member_count);
  KORVA_TRY(finished_raids, misc::get_u16_at(n, 8, "raid count", 0));
  KORVA_TRY(honor, misc::get_u32_at(n, 13, "other guild honor", 0));
  for (std::size_t i = 0; i < member_count; ++i) {
    OtherGuildMember& m = members[i];
    KORVA_TRY(m.level, misc::get_u16_at(n, 64 + i, "other guild member level", 0));
    KORVA_TRY(m.last_active, misc::get_time_at(n, 114 + i, "other guild member active", offset));
    KORVA_TRY(m.treasure_lvl, misc::get_u16_at(n, 214 + i, "other guild member treasure levels", 0));
    KORVA_TRY(m.instructor_lvl, misc::get_u16_at(n, 264 + i, "other guild member instructor levels", 0));
    KORVA_TRY(const std::int64_t rank, misc::get_at(n, 314 + i, "other guild member ranks"));
    if (rank >= 1 && rank <= 4) {
      m.rank = static_cast<GuildRank>(rank);
    } else {
      misc::maybe_new("other guild member ranks", rank);
      // An unknown rank becomes Member here, whereas the own guild's reader falls back to Invited.
      m.rank = GuildRank::Member;
    }
    KORVA_TRY(m.pet_lvl, misc::get_u16_at(n, 390 + i, "other guild pet levels", 0));
  }
  return {};
}

void OtherGuild::update_member_names(std::string_view value) {
  const std::vector<std::string_view> names = misc::split(value, ',');
  // Sizes the list by the names alone and leaves member_count as it is, so the two can differ.
  members.resize(names.size());
  for (std::size_t k = 0; k < names.size(); ++k)
    members[k].name = std::string(names[k]);
}

void OtherGuild::update_description(std::string_view text) {
  auto [emblem_text, desc] = split_description(text);
  emblem.raw = emblem_text ? std::move(*emblem_text) : std::string();
  description = std::move(desc);
}

}  // namespace korva_sf_core::gamestate
