/*
 * Turns the texts and number lists of the server's answers into mail, hall-of-fame pages and
 * looked-up players. A list is cut at ';' into rows and a row at ',' into fields; a row parser
 * gives up at the first field it cannot read, and the list reader then skips that row and goes on
 * with the next. Parsed rows copy their texts, so they do not depend on the answer's buffer.
 * Looked-up players live in two maps, id to player and name to id, which insert_player fills
 * together.
 */
#include "core/gamestate/social.h"

#include <utility>

#include "core/base/log.h"
#include "core/base/misc.h"
#include "core/base/text.h"
#include "core/gamestate/try.h"

namespace korva_sf_core::gamestate {
namespace {

// Rows that the mail and page readers skip are logged under the state's target below; this one
// takes the notes on invalid classes and empty lookups.
constexpr log::Target kSocialLog("korva_sf_core::gamestate::social");
constexpr log::Target kSocialStateLog("korva_sf_core::gamestate");

// True for an empty text too, so InboxEntry::parse refuses an empty title just as it does an
// unknown number.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Trimming only decides whether a piece counts; the piece itself is returned untrimmed, as a view
// into `text`. "a; ;b;" gives "a" and "b".
std::vector<std::string_view> non_blank_pieces(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view piece : misc::split(text, ';'))
    if (!misc::trim_ws(piece).empty()) out.push_back(piece);
  return out;
}

// Rows of a hall-of-fame page: every ';' at both ends removed, then split at ';'.
std::vector<std::string_view> page_rows(std::string_view text) {
  // Only the ends are stripped: ";a;;b;" still gives an empty row between "a" and "b".
  while (!text.empty() && text.front() == ';')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ';')
    text.remove_suffix(1);
  // A page of nothing but separators has no rows, so its list ends up empty.
  if (text.empty()) return {};
  return misc::split(text, ';');
}

// The two failures carry different details: a short row is reported whole with the wanted index,
// an unreadable number with just its own text.
Result<std::uint32_t> text_u32_at(misc::Texts pieces, std::size_t index, std::string_view name) {
  if (index >= pieces.size())
    return fail(CoreError::response_too_short(name, index, misc::texts_text(pieces)));
  auto v = misc::parse_or_warn_u32(pieces[index], name);
  if (!v) return fail(CoreError::parse_failed(name, std::string(pieces[index])));
  return *v;
}

Result<std::string> text_at(misc::Texts pieces, std::size_t index, std::string_view name) {
  KORVA_TRY(const std::string_view t, misc::get_text_at(pieces, index, name));
  return std::string(t);
}

// Turns the empty guild field of a player without a guild into nullopt.
std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

template <class Row>
std::vector<Row> read_page(std::string_view text, bool player_page) {
  std::vector<Row> out;
  for (std::string_view row : page_rows(text)) {
    // A filler row such as "51,,,0,0,0," (no name, no guild, zeros for level, honor and class)
    // ends the page: nothing after it is read. Without this stop, each filler would fail on its
    // class 0 and be logged.
    if (player_page && row.size() > 8 && row.ends_with(",,,0,0,0,")) break;
    auto r = Row::parse(row);
    if (!r) {
      kSocialStateLog.warn("{}", r.error());
      continue;
    }
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

// ---- Mail ----

std::string_view trim_trailing_tabs(std::string_view text) {
  while (!text.empty() && text.back() == '\t')
    text.remove_suffix(1);
  return text;
}

Result<std::int32_t> InboxEntry::msg_id_from_piece(std::string_view piece) {
  auto v = misc::parse_or_warn_i32(piece, "msg_id");
  if (!v) return fail(CoreError::parse_failed("msg_id", std::string(piece)));
  return *v;
}

// Takes three fields from the left and the date from the right, so whatever lies between is the
// title, commas included. "12,Knight,1,Hi, you,500" gives id 12, sender "Knight", read, title "Hi,
// you" and date 500.
Result<InboxEntry> InboxEntry::parse(std::string_view piece, std::int64_t offset) {
  std::string_view parts[4];
  std::string_view rest = piece;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto comma = rest.find(',');
    if (comma == std::string_view::npos)
      return fail(CoreError::response_too_short("msg title/date", 3, std::string(piece)));
    parts[i] = rest.substr(0, comma);
    rest.remove_prefix(comma + 1);
  }
  parts[3] = rest;
  const auto last = parts[3].rfind(',');
  if (last == std::string_view::npos)
    return fail(CoreError::parse_failed("title/msg comma", std::string(parts[3])));
  const std::string_view title = parts[3].substr(0, last);
  const std::string_view date = parts[3].substr(last + 1);
  InboxEntry e;
  // A title made of digits is a code: "3" and "5" have a type of their own and any other number
  // fails the entry. The raw title is compared, before tabs are trimmed and escapes resolved.
  if (title == "3") {
    e.msg_typ = MessageType::GuildKicked;
  } else if (title == "5") {
    e.msg_typ = MessageType::GuildInvite;
  } else if (all_digits(title)) {
    return fail(CoreError::parse_failed("msg typ", std::string(title)));
  } else {
    e.msg_typ = MessageType::Normal;
  }
  auto stamp = misc::parse_int<std::int64_t>(date);
  // A stamp that is no number and one that to_local_time cannot convert both end as nullopt, and
  // so in the same "msg date" error.
  std::optional<clock::LocalTime> when = stamp ? to_local_time(offset, *stamp, "msg_date") : std::nullopt;
  if (!when) return fail(CoreError::parse_failed("msg date", std::string(date)));
  e.date = *when;
  e.from = std::string(parts[1]);
  KORVA_TRY(e.msg_id, msg_id_from_piece(parts[0]));
  e.title = misc::unescape(trim_trailing_tabs(title));
  e.read = parts[2] == "1";
  return e;
}

void Mail::push_inbox_entry(std::vector<InboxEntry>& inbox, InboxEntry entry) {
  inbox.push_back(std::move(entry));
}

void Mail::read_inbox(std::string_view text, std::int64_t offset) {
  // Cleared before reading, so a text without entries leaves an empty inbox rather than the old
  // one.
  inbox.clear();
  for (std::string_view piece : non_blank_pieces(text)) {
    auto e = InboxEntry::parse(piece, offset);
    if (!e) {
      kSocialStateLog.warn("Invalid msg: {} {}", piece, e.error());
      continue;
    }
    push_inbox_entry(inbox, std::move(*e));
  }
}

void Mail::read_news(std::string_view text, std::int64_t offset) {
  news_inbox.clear();
  for (std::string_view piece : non_blank_pieces(text)) {
    const std::vector<std::string_view> p = misc::split(piece, ',');
    // KORVA_TRY returns from the enclosing function; inside this lambda it leaves only the current
    // piece, and the loop goes on.
    auto entry = [&]() -> Result<NewsEntry> {
      KORVA_TRY(const std::string_view read, misc::get_text_at(p, 0, "inbox read"));
      KORVA_TRY(const std::string_view title, misc::get_text_at(p, 1, "news title"));
      KORVA_TRY(const std::string_view stamp_text, misc::get_text_at(p, 2, "news timestamp"));
      auto stamp = misc::parse_int<std::int64_t>(stamp_text);
      if (!stamp) return fail(CoreError::parse_failed("invalid news ts", std::string(stamp_text)));
      auto date = to_local_time(offset, *stamp, "msg_date");
      if (!date) return fail(CoreError::parse_failed("msg date", std::string(stamp_text)));
      // The stamp is used twice: unchanged as the news id and converted as the date.
      return NewsEntry{*stamp, misc::unescape(title), *date, read == "1"};
    }();
    if (!entry) {
      kSocialStateLog.warn("Invalid msg: {} {}", piece, entry.error());
      continue;
    }
    news_inbox.push_back(std::move(*entry));
  }
}

void Mail::read_claimables(std::string_view text, std::int64_t offset) {
  claimables = Claimable::parse_all(text, offset);
}

// ---- Hall of fame ----

Result<HallOfFamePlayer> HallOfFamePlayer::parse(std::string_view row) {
  const std::vector<std::string_view> p = misc::split(row, ',');
  HallOfFamePlayer r;
  KORVA_TRY(r.rank, text_u32_at(p, 0, "hof player rank"));
  KORVA_TRY(r.name, text_at(p, 1, "hof player name"));
  KORVA_TRY(std::string guild, text_at(p, 2, "hof player guild"));
  r.guild = non_empty(std::move(guild));
  KORVA_TRY(r.level, text_u32_at(p, 3, "hof player level"));
  KORVA_TRY(r.honor, text_u32_at(p, 4, "hof player fame"));
  KORVA_TRY(const std::int64_t cls, misc::get_text_i64_at(p, 5, "hof player class"));
  // Codes 1 to 13 map to positions 0 to 12. The range is checked before the cast, as code 0 would
  // otherwise become a huge unsigned position.
  auto c = cls >= 1 && cls <= 13 ? from_position<Class>(static_cast<std::size_t>(cls - 1)) : std::nullopt;
  if (!c) {
    // Logs the whole row here, since the error below carries only the class number.
    kSocialLog.warn("Invalid hof class: {} - {}", cls, misc::texts_text(p));
    return fail(CoreError::parse_failed("hof player class", std::to_string(cls)));
  }
  r.class_ = *c;
  // flag_from_code notes an unknown code itself.
  r.flag = flag_from_code(p.size() >= 7 ? p[6] : std::string_view());
  return r;
}

Result<std::uint8_t> HallOfFameGuild::attack_status_from_row(const std::vector<std::string_view>& pieces) {
  if (pieces.size() < 6)
    return fail(CoreError::response_too_short("hof guild atk", 5, misc::texts_text(pieces)));
  auto v = misc::parse_int<std::uint8_t>(pieces[5]);
  // The sign is checked on its own, so even "-0" is refused.
  if (!v || pieces[5].starts_with('-')) {
    misc::warn_invalid("hof guild atk", pieces[5]);
    return fail(CoreError::parse_failed("hof guild atk", std::string(pieces[5])));
  }
  return *v;
}

Result<HallOfFameGuild> HallOfFameGuild::parse(std::string_view row) {
  const std::vector<std::string_view> p = misc::split(row, ',');
  HallOfFameGuild r;
  KORVA_TRY(r.rank, text_u32_at(p, 0, "hof guild rank"));
  KORVA_TRY(r.name, text_at(p, 1, "hof guild name"));
  KORVA_TRY(r.leader, text_at(p, 2, "hof guild leader"));
  KORVA_TRY(r.member_count, text_u32_at(p, 3, "hof guild member"));
  KORVA_TRY(r.honor, text_u32_at(p, 4, "hof guild fame"));
  KORVA_TRY(const std::uint8_t attack, attack_status_from_row(p));
  // Only 1 means attacked; other values that parse are accepted and read as not attacked.
  r.is_attacked = attack == 1;
  return r;
}

Result<HallOfFamePets> HallOfFamePets::parse(std::string_view row) {
  const std::vector<std::string_view> p = misc::split(row, ',');
  HallOfFamePets r;
  KORVA_TRY(r.rank, text_u32_at(p, 0, "hof pet rank"));
  KORVA_TRY(r.name, text_at(p, 1, "hof pet player"));
  KORVA_TRY(std::string guild, text_at(p, 2, "hof pet guild"));
  r.guild = non_empty(std::move(guild));
  KORVA_TRY(r.collected, text_u32_at(p, 3, "hof pets collected"));
  KORVA_TRY(r.honor, text_u32_at(p, 4, "hof pets fame"));
  // Required like the fields before it: a failure here drops the whole row.
  KORVA_TRY(r.unknown, misc::get_text_i64_at(p, 5, "hof pets uk"));
  return r;
}

namespace {

// The five leading fields that the fortress and the underworld lists share.
template <class Row>
Result<Row> building_row(const std::vector<std::string_view>& p) {
  // `Row` needs members named rank, name, guild, upgrade and honor. Errors carry the "hof ft"
  // names for both lists.
  Row r;
  KORVA_TRY(r.rank, text_u32_at(p, 0, "hof ft rank"));
  KORVA_TRY(r.name, text_at(p, 1, "hof ft player"));
  KORVA_TRY(std::string guild, text_at(p, 2, "hof ft guild"));
  r.guild = non_empty(std::move(guild));
  KORVA_TRY(r.upgrade, text_u32_at(p, 3, "hof ft collected"));
  KORVA_TRY(r.honor, text_u32_at(p, 4, "hof ft fame"));
  return r;
}

}  // namespace

Result<HallOfFameFortress> HallOfFameFortress::parse(std::string_view row) {
  return building_row<HallOfFameFortress>(misc::split(row, ','));
}

Result<HallOfFameUnderworld> HallOfFameUnderworld::parse(std::string_view row) {
  const std::vector<std::string_view> p = misc::split(row, ',');
  // The shared part comes first; its error returns before the sixth field is looked at.
  KORVA_TRY(HallOfFameUnderworld r, building_row<HallOfFameUnderworld>(p));
  KORVA_TRY(r.unknown, misc::get_text_i64_at(p, 5, "hof pets uk"));
  return r;
}

std::vector<HallOfFameHellevator> collect_hellevator_rows(std::string_view text) {
  std::vector<HallOfFameHellevator> out;
  for (std::string_view piece : misc::split(text, ';')) {
    const std::vector<std::string_view> p = misc::split(piece, ',');
    // Pieces with fewer than three fields, such as an empty one after a closing ';', are dropped
    // without a log line.
    if (p.size() < 3) continue;
    auto rank = misc::parse_or_warn_u32(p[0], "hh rank");
    if (!rank) continue;
    auto tokens = misc::parse_or_warn_u32(p[2], "hh tokens");
    if (!tokens) continue;
    out.push_back(HallOfFameHellevator{*rank, std::string(p[1]), *tokens});
  }
  return out;
}

void HallOfFames::read_players(std::string_view text) {
  // The stop at a filler row applies to this page only; the other lists pass false and read to the
  // end.
  players = read_page<HallOfFamePlayer>(text, true);
}
void HallOfFames::read_guilds(std::string_view text) {
  guilds = read_page<HallOfFameGuild>(text, false);
}
void HallOfFames::read_fortresses(std::string_view text) {
  fortresses = read_page<HallOfFameFortress>(text, false);
}
void HallOfFames::read_pets(std::string_view text) {
  pets = read_page<HallOfFamePets>(text, false);
}
void HallOfFames::read_underworlds(std::string_view text) {
  underworlds = read_page<HallOfFameUnderworld>(text, false);
}
void HallOfFames::read_hellevator(std::string_view text) {
  hellevator = collect_hellevator_rows(text);
}

// ---- Other players and the lookup ----

Result<void> OtherPlayer::update_pet_bonus(std::span<const std::uint32_t> numbers) {
  // The order in which the bonuses arrive. They start at index 1, as numbers[0] is not used here,
  // so a full list has at least six numbers.
  constexpr std::pair<AttributeType, std::string_view> kOrder[] = {{AttributeType::Constitution, "pet con"},
                                                                   {AttributeType::Dexterity, "pet dex"},
                                                                   {AttributeType::Intelligence, "pet int"},
                                                                   {AttributeType::Luck, "pet luck"},
                                                                   {AttributeType::Strength, "pet str"}};
  for (std::size_t i = 0; i < 5; ++i) {
    // Checked at each step, so a short list keeps what was already written: with three numbers,
    // constitution and dexterity are set, then index 3 fails as "pet int".
    if (i + 1 >= numbers.size()) {
      const std::vector<std::int64_t> wide(numbers.begin(), numbers.end());
      return fail(CoreError::response_too_short(kOrder[i].second, i + 1, misc::list_text(wide)));
    }
    attribute_pet_bonus[kOrder[i].first] = numbers[i + 1];
  }
  return {};
}

Result<void> OtherPlayer::update_fortress(std::span<const std::int64_t> numbers) {
  // Created on the first call and updated in place after that. It stays present even when the
  // update fails.
  if (!fortress) fortress.emplace();
  return fortress->update(numbers);
}

const OtherPlayer* Lookup::player_by_id(std::uint32_t id) const {
  auto it = players.find(id);
  return it == players.end() ? nullptr : &it->second;
}

// Goes through the id, so an unknown name and an id without a player both give nullptr.
const OtherPlayer* Lookup::player_by_name(std::string_view name) const {
  auto it = name_to_id.find(std::string(name));
  return it == name_to_id.end() ? nullptr : player_by_id(it->second);
}

void Lookup::insert_player(OtherPlayer player) {
  if (player.name.empty() || player.player_id == 0) {
    kSocialLog.debug("Skipping a player lookup that came back empty");
    return;
  }
  // Checked before the insert and without looking whether the id is already known: at 3000
  // players, refreshing one of them also empties both maps and leaves just that one.
  if (players.size() >= kMaxPlayers) {
    players.clear();
    name_to_id.clear();
  }
  // Must come before the move below, which takes the name out of `player`. A name seen again under
  // another id then points to the newer one.
  name_to_id[player.name] = player.player_id;
  const std::uint32_t id = player.player_id;
  players.insert_or_assign(id, std::move(player));
}

}  // namespace korva_sf_core::gamestate
