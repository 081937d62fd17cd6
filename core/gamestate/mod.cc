/*
 * Applies a server answer to the game state, one key at a time. An update first takes the server's
 * clock offset from the timestamp, then drops the previous fight, sorts the keys and passes them
 * to apply_key, which looks in a fixed table of handlers before trying name prefixes. Handlers
 * parse the text and write into GameState, sharing the answer and the offset through a KeyContext.
 * A failing key does not stop the others: errors are gathered and joined at the end, so a failed
 * update can leave the state partly changed. Creating a state is one such update followed by a
 * check that a character arrived.
 */
#include "core/gamestate/mod.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "core/log.h"

namespace korva_sf_core::gamestate {

constexpr log::Target kLog("korva_sf_core::gamestate");

// Lives for one update and refers to that update's answer, so a handler must not keep it. The
// answer is there for handlers that need another key's value, as the fight version does.
struct KeyContext {
  const Response& answer;
  std::int64_t offset;
};

namespace {

using Handler = Result<void> (*)(GameState&, const ResponseVal&, KeyContext&);

struct Row {
  std::string_view key;
  Handler handler;  // null: the key is known to carry nothing of interest
};

Result<void> ok() {
  return {};
}

// Reads the value as a number list under `name` into `n`, or returns the reader's error.
#define KORVA_LIST(n, name) KORVA_READ(n, v.into_list<std::int64_t>(name))

// ---- Top level -------------------------------------------------------------------------------------

Result<void> on_crypto_id_not_found(GameState&, const ResponseVal&, KeyContext&) {
  // The presence of the key is itself the failure; its value is not read. The error joins the
  // others in update, so the remaining keys are still applied.
  return fail(CoreError::connection_failed());
}

// The id is the number after the "$r" marker, whose two characters are skipped. Without the
// marker, or when the rest is not a number, the earlier id stays.
Result<void> on_webshop_id(GameState& s, const ResponseVal& v, KeyContext&) {
  const auto pos = v.value.find("$r");
  if (pos == std::string_view::npos) return ok();
  if (auto id = misc::parse_int<std::uint64_t>(misc::trim_ws(v.value.substr(pos + 2)))) s.webshop_id = *id;
  return ok();
}

// Assigns the parse result whole, so text that is not a number replaces the earlier counter
// instead of keeping it, unlike the webshop id above.
Result<void> on_trust_counter(GameState& s, const ResponseVal& v, KeyContext&) {
  s.trust_counter = misc::parse_int<std::int64_t>(v.value);
  return ok();
}

Result<void> on_item_level_shop(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_READ(lvl, v.into_u32("shop lvl"));
  s.shop_item_lvl = *lvl;
  return ok();
}

Result<void> on_user_settings(GameState& s, const ResponseVal& v, KeyContext&) {
  const auto texts = misc::split(v.value, '/');
  KORVA_READ(lang, misc::get_text_at(texts, 0, "client lang"));
  // Stored before field 4 is read, so a value lacking that field returns an error with the
  // language already changed.
  s.language = language_from_code(*lang);
  KORVA_READ(setting, misc::get_text_at(texts, 4, "questing setting"));
  // An unfamiliar setting is logged and otherwise ignored; it does not fail the key.
  if (*setting != "a" && *setting != "0" && *setting != "b")
    kLog.error("Weird expedition settings: {}", *setting);
  return ok();
}

Result<void> on_event_status(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "event status");
  // A list too short to hold the three times at indexes 2 to 4 keeps the earlier status and is not
  // an error.
  if (n->size() < 5) return ok();
  // Zero or a negative number means that no time is set; without this test 0 would be converted as
  // a moment at the epoch. Other numbers are shifted by the server offset.
  auto time_at = [&](std::size_t i) -> std::optional<clock::LocalTime> {
    return (*n)[i] <= 0 ? std::nullopt : to_local_time(c.offset, (*n)[i], "event status");
  };
  EventStatus status;
  status.start = time_at(2);
  status.end = time_at(3);
  status.extra_end = time_at(4);
  // The check spares the formatting of three times when debug output is off. The first two numbers
  // of the list are used in this message and are not stored.
  if (kLog.enabled(log::Level::Debug)) {
    auto show = [](const std::optional<clock::LocalTime>& t) {
      return t ? fmt::format("Some({})", t->time_since_epoch().count()) : std::string("None");
    };
    kLog.debug("Event status: type {}/{} running {} -> {} (extra {})", (*n)[0], (*n)[1], show(status.start),
               show(status.end), show(status.extra_end));
  }
  s.event_status = status;
  return ok();
}

Result<void> on_oktoberfest(GameState&, const ResponseVal& v, KeyContext&) {
  if (!v.value.empty()) kLog.warn("oktoberfest response is not empty: {}", v.value);
  return ok();
}

// ---- Character -------------------------------------------------------------------------------------

Result<void> on_own_save(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "char save");
  // Carries what the character save holds for the game state itself, outside the character.
  SaveExtras extras;
  auto r = s.character.update_from_save(*n, c.offset, extras);
  // Copied before the result is returned, so a payment id that was read is kept even if the save
  // as a whole fails.
  if (extras.payment_id) s.payment_id = *extras.payment_id;
  return r;
}

Result<void> on_own_equipment(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "player equipment");
  // Parsed completely before the assignment below, so a bad list returns here and the earlier
  // equipment stays. The backpack, mannequin and shops follow the same pattern.
  KORVA_READ(e, Equipment::parse(*n));
  s.character.equipment = std::move(*e);
  return ok();
}

Result<void> on_own_potions(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "potions");
  s.character.active_potions = Potion::active_from_list(*n, c.offset);
  return ok();
}

Result<void> on_backpack(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "backpack");
  KORVA_READ(pack, Inventory::parse_backpack(*n));
  s.character.inventory = std::move(*pack);
  return ok();
}

Result<void> on_mannequin(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "mannequin");
  KORVA_READ(e, Equipment::parse(*n));
  s.character.mannequin = std::move(*e);
  return ok();
}

Result<void> on_own_name(GameState& s, const ResponseVal& v, KeyContext&) {
  // Copies the text, because the value belongs to the answer and the state outlives it. The name
  // is taken as it stands, while the description below is unescaped.
  s.character.name = std::string(v.value);
  return ok();
}

Result<void> on_own_description(GameState& s, const ResponseVal& v, KeyContext&) {
  s.character.description = misc::unescape(v.value);
  return ok();
}

Result<void> on_resources(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "resources");
  return s.update_resources(*n);
}

Result<void> on_dragon_gold(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_READ(gold, v.into_u64("dragon gold"));
  s.character.mount_dragon_refund = *gold;
  return ok();
}

// ---- Arena and fights ------------------------------------------------------------------------------

Result<void> on_arena(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "arena");
  // Fields are stored as they are read, so an error at a later index leaves the earlier ones
  // updated.
  KORVA_READ(next, misc::get_time_at(*n, 0, "next battle time", c.offset));
  s.arena.next_free_fight = *next;
  KORVA_READ(xp_fights, misc::get_u8_at(*n, 1, "arena xp fights", 0));
  s.arena.fights_for_xp = *xp_fights;
  // The enemy ids stand at indexes 2, 3 and 4, after the time and the fight count.
  for (std::size_t i = 0; i < 3; ++i) {
    KORVA_READ(id, misc::get_u32_at(*n, 2 + i, "arena enemy id", 0));
    s.arena.enemy_ids[i] = *id;
  }
  return ok();
}

Result<void> on_fight_result(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "fight result");
  // Update clears the last fight before applying keys, so whichever fight key comes first creates
  // it. An unconditional emplace would throw away what "fightgroups", which sorts before
  // "fightresult", has just stored.
  if (!s.last_fight) s.last_fight.emplace();
  return s.last_fight->update_result(*n);
}

Result<void> on_fight_groups(GameState& s, const ResponseVal& v, KeyContext&) {
  if (!s.last_fight) s.last_fight.emplace();
  s.last_fight->update_groups(v.value);
  return ok();
}

// Returns the digits at the front as a view into the same text, empty if the first character is no
// digit. A sign counts as no digit, so "-5" gives an empty view.
std::string_view leading_digits(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    ++i;
  return text.substr(0, i);
}

// The value may go on after the id, as in "123fightversion:2", which gives 123. A value without
// leading digits is passed over silently, and one too large for 32 bits, such as 4294967296, is
// logged; neither fails the key.
Result<void> on_winner_id(GameState& s, std::string_view key, const ResponseVal& v) {
  const std::string_view digits = leading_digits(v.value);
  if (digits.empty()) return ok();
  auto id = misc::parse_int<std::uint32_t>(digits);
  if (!id) {
    kLog.error("Invalid winner id: {}", digits);
    return ok();
  }
  LastFight::fight_for_key(s.last_fight, key).winner_id = *id;
  return ok();
}

Result<void> on_fight_header(GameState& s, std::string_view key, const ResponseVal& v) {
  LastFight::fight_for_key(s.last_fight, key).parse_header(v.value);
  return ok();
}

// The fight version: after "fightversion:" in the fight's winner value, else the answer's own key.
std::int64_t fight_version(std::string_view key, const Response& answer) {
  // Swaps the "fight" prefix for "winnerid", so "fight2" leads to "winnerid2" and plain "fight" to
  // "winnerid". The key must have at least five characters or substr throws; apply_key checks
  // this.
  const std::string winner_key = "winnerid" + std::string(key.substr(5));
  if (const ResponseVal* winner = answer.find(winner_key)) {
    const auto pos = winner->value.find("fightversion:");
    if (pos != std::string_view::npos) {
      // 13 is the length of "fightversion:". If no number follows the marker, the search falls
      // through to the answer's own key.
      if (auto n = misc::parse_int<std::int64_t>(leading_digits(winner->value.substr(pos + 13)))) return *n;
    }
  }
  if (const ResponseVal* fv = answer.find("fightversion"))
    return misc::parse_int<std::int64_t>(misc::trim_ws(fv->value)).value_or(0);
  return 0;
}

Result<void> on_fight_actions(GameState& s, std::string_view key, const ResponseVal& v, KeyContext& c) {
  // Looked up in the answer and not in the state: "fight..." sorts before "winnerid...", so the
  // winner's value has not been applied yet at this point.
  const std::int64_t version = fight_version(key, c.answer);
  return LastFight::fight_for_key(s.last_fight, key).parse_actions(v.value, version);
}

// ---- Shops and blacksmith --------------------------------------------------------------------------

template <ShopType Typ>
Result<void> on_shop(GameState& s, const ResponseVal& v, KeyContext&) {
  // The shop type is a template argument, so both shops fit the plain function pointer in the
  // table. It selects the name used in errors, the way the list is parsed and the slot that is
  // replaced.
  KORVA_READ(n, v.into_list<std::int64_t>(Typ == ShopType::Weapon ? "weapon store" : "magic store"));
  KORVA_READ(shop, Shop::parse(*n, Typ));
  s.shops[Typ] = std::move(*shop);
  return ok();
}

Result<void> on_smith(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "smith");
  // In byte order "resources" comes before "smith" and may have created the blacksmith already.
  // Creating it only when absent keeps the metal and arcane stored there.
  if (!s.blacksmith) s.blacksmith.emplace();
  KORVA_READ(left, misc::get_u8_at(*n, 0, "dismantles left", 0));
  s.blacksmith->dismantle_left = *left;
  KORVA_READ(last, misc::get_time_at(*n, 1, "bs time", c.offset));
  s.blacksmith->last_dismantled = *last;
  return ok();
}

// ---- Other sections --------------------------------------------------------------------------------

Result<void> on_unlock_feature(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "unlock");
  // Cleared once the list has been read, so the unlocks are those of this answer alone, and an
  // unreadable list leaves the old ones.
  s.pending_unlocks.clear();
  // Numbers are taken in pairs; a pair starting with 0 is an empty slot and an odd last number is
  // ignored. From 3, 1, 0, 0, 5 a single unlock {3, 1} remains.
  for (std::size_t i = 0; i + 2 <= n->size(); i += 2) {
    if ((*n)[i] == 0) continue;
    s.pending_unlocks.push_back(command::Unlockable{(*n)[i], (*n)[i + 1]});
  }
  return ok();
}

#undef KORVA_LIST

// Every known key. A null handler marks a key that is skipped silently.
constexpr Row kRows[] = {
    // Skipped.
    {"sessionid", nullptr},
    {"cryptoid", nullptr},
    {"cryptokey", nullptr},
    {"timestamp", nullptr},
    {"sfhomeid", nullptr},
    {"Success", nullptr},
    {"sucess", nullptr},
    {"witch", nullptr},
    {"chattime", nullptr},
    {"reward", nullptr},
    {"iamap", nullptr},
    {"gtchest", nullptr},
    {"titleinfos", nullptr},
    {"ialootitem", nullptr},
    {"cidstring", nullptr},
    {"workreward", nullptr},
    {"login count", nullptr},
    {"preregister", nullptr},
    {"shadowlevel", nullptr},
    {"dailyreward", nullptr},
    {"mailinvoice", nullptr},
    {"shadowfaces", nullptr},
    {"mountexpired", nullptr},
    {"dungeonlevel", nullptr},
    {"dungeonfaces", nullptr},
    {"ownplayersave", nullptr},
    {"owntowerlevel", nullptr},
    {"serverversion", nullptr},
    {"owngroupattack", nullptr},
    {"owngroupdefense", nullptr},
    {"owngrouprequirement", nullptr},
    {"othergrouprequirement", nullptr},
    {"calenderreward", nullptr},
    {"languagecodelist", nullptr},
    {"titleplayerinfos", nullptr},
    {"tavernspecial", nullptr},
    {"tavernspecialend", nullptr},
    {"tavernspecialsub", nullptr},
    {"iadungeonchances", nullptr},
    {"fortresschances", nullptr},
    {"systemmessagelist", nullptr},
    {"magicregistration", nullptr},
    {"underworldmaxsouls", nullptr},
    {"subscriptionstatus", nullptr},
    {"tutorial_game_entry", nullptr},
    {"goldperhournextlevel", nullptr},
    {"deedsandtitlesplayersave", nullptr},
    {"expeditionreward", nullptr},
    {"expeditionrewardresources", nullptr},
    {"expeditionrewarditems", nullptr},
    {"fightadditionalplayers", nullptr},
    {"fightversion", nullptr},
    {"deeds", nullptr},
    {"deedshelves", nullptr},
    {"expgathered", nullptr},
    {"titledetails", nullptr},
    {"rewardsubevents", nullptr},
    {"battlerewarditem", nullptr},
    {"gtpreviewreward", nullptr},
    {"soulsperhournextlevel", nullptr},
    {"ranklistplayerposition", nullptr},
    // Top level.
    {"cryptoid not found", on_crypto_id_not_found},
    {"webshopid", on_webshop_id},
    {"trust_counter", on_trust_counter},
    {"itemlevelshop", on_item_level_shop},
    {"usersettings", on_user_settings},
    {"eventstatus", on_event_status},
    {"oktoberfest", on_oktoberfest},
    // Character.
    {"ownplayersavecharacter", on_own_save},
    {"ownplayersaveequipment", on_own_equipment},
    {"ownplayersavepotions", on_own_potions},
    {"backpack", on_backpack},
    {"dummieequipment", on_mannequin},
    {"ownplayername", on_own_name},
    {"owndescription", on_own_description},
    {"resources", on_resources},
    {"dragongoldbonus", on_dragon_gold},
    // Arena and fights.
    {"arena", on_arena},
    {"fightresult", on_fight_result},
    {"fightgroups", on_fight_groups},
    // Shops and blacksmith.
    {"storeitemsshakes", on_shop<ShopType::Weapon>},
    {"storeitemsfidget", on_shop<ShopType::Magic>},
    {"smith", on_smith},
    // Other sections.
    {"unlockfeature", on_unlock_feature},
};

// Built on the first call and deliberately not freed, so lookups keep working while static objects
// are destroyed at exit. Its keys and row pointers refer to kRows, which lives as long as the
// program.
const std::unordered_map<std::string_view, const Row*>& routes() {
  static const auto* table = [] {
    auto* m = new std::unordered_map<std::string_view, const Row*>();
    m->reserve(std::size(kRows));
    // emplace keeps an existing entry, so if a key were listed twice in kRows the first row would
    // win.
    for (const Row& r : kRows)
      m->emplace(r.key, &r);
    return m;
  }();
  return *table;
}

// Families of keys that are passed over without a log line. Apply_key asks this last, so a table
// row or one of the fight prefixes takes precedence over these rules.
bool skipped_by_rule(std::string_view key) {
  if (key.find("average") != std::string_view::npos && key.ends_with("level")) return true;
  if (key.find("dungeonenemies") != std::string_view::npos) return true;
  return key.starts_with("attbonus") || key.starts_with("fightequipment") ||
         key.starts_with("fightdecoration") || key.starts_with("externaltoolequipment");
}

// Keys whose handlers read what other keys of the same answer write; they are applied last.
bool reads_other_keys(std::string_view key) {
  return key == "wheelresult" || key == "Arenarank" || key == "gtdailyrewardclaimed";
}

void prune(GameState& s) {
  (void)s;
}

}  // namespace

std::string_view kind_name(EventKind::Kind kind) {
  static constexpr std::string_view kNames[] = {"LegendaryDungeon", "Hellevator", "DrivingDungeon",
                                                "TravelingCircus",  "WorldBoss",  "Unknown"};
  // Indexed by the enumerator's value, so the names must stand in the order of those values. A new
  // kind needs its name at the matching position, or the lookup gives the wrong name or reads past
  // the end.
  return kNames[static_cast<std::size_t>(kind)];
}

// Gives the whole seconds to add to the local clock to reach server time, or nothing if the
// timestamp's day lies outside the years std::chrono can express.
std::optional<std::int64_t> server_time_offset(std::int64_t timestamp, clock::LocalTime received) {
  using namespace std::chrono;
  // Divides rounding down, where plain division would round toward zero: -1 falls on day -1 and
  // -86401 on day -2. Adding 1 before negating keeps the smallest 64-bit value from overflowing.
  const std::int64_t day = timestamp >= 0 ? timestamp / 86400 : -((-(timestamp + 1)) / 86400) - 1;
  constexpr std::int64_t kFirstDay = sys_days(year::min() / January / 1).time_since_epoch().count();
  constexpr std::int64_t kLastDay = sys_days(year::max() / December / 31).time_since_epoch().count();
  if (day < kFirstDay || day > kLastDay) return std::nullopt;
  const std::int64_t ns = received.time_since_epoch().count();
  std::int64_t whole = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // The remainder takes the sign of the dividend, so times before the epoch are shifted to a
  // fraction from 0 up to one second. For -1.5 seconds, whole -1 and fraction -0.5 become -2 and
  // 0.5.
  if (frac < 0) {
    frac += 1'000'000'000;
    whole -= 1;
  }
  // server - (whole + frac), truncated toward zero.
  const std::int64_t d = timestamp - whole;
  // A timestamp of 100 received at 97.5 gives d = 3 for a true difference of 2.5, so 1 is taken
  // off. With timestamp 95, d = -2 is already -2.5 cut toward zero.
  return (frac != 0 && d > 0) ? d - 1 : d;
}

// Exact names in the table come first, then the prefixes, then the skip rules. The order matters
// for names such as "fightresult", which share a prefix with the numbered fight keys.
Result<void> GameState::apply_key(std::string_view key, const ResponseVal& value, KeyContext& context) {
  const auto& table = routes();
  if (auto it = table.find(key); it != table.end()) {
    // Ends the search here, so a key listed without a handler reaches neither the prefix rules nor
    // the debug log.
    if (it->second->handler == nullptr) return {};
    return it->second->handler(*this, value, context);
  }
  if (key.starts_with("winnerid")) return on_winner_id(*this, key, value);
  if (key.size() >= 11 && key.starts_with("fightheader")) return on_fight_header(*this, key, value);
  // Admits "fight" with at most two further characters, such as "fight1" or "fight12". The upper
  // limit keeps longer names like "fightequipment1" away from the action parser.
  if (key.size() >= 5 && key.size() <= 7 && key.starts_with("fight")) {
    return on_fight_actions(*this, key, value, context);
  }
  if (skipped_by_rule(key)) return {};
  // An unknown key counts as success and shows up in the debug log alone.
  if (kLog.enabled(log::Level::Debug)) kLog.debug("Update ignored {} -> {}", key, value.value);
  return {};
}

Result<void> GameState::update(const Response& answer) {
  // Handled ahead of the keys because their times depend on the offset. A timestamp that cannot be
  // used returns at once, before the last fight or other state is touched; without one the earlier
  // offset stays in force.
  if (const ResponseVal* ts = answer.find("timestamp")) {
    KORVA_READ(stamp, ts->into_i64("server time stamp"));
    auto diff = server_time_offset(*stamp, answer.received());
    if (!diff) return fail(CoreError::parse_failed("server time stamp", std::to_string(*stamp)));
    last_request_timestamp = *stamp;
    server_time_diff = *diff;
  }
  KeyContext context{answer, server_time_diff};
  // Drops the fight of the previous answer, so fights from two answers cannot mix. It stays empty
  // if this answer brings none.
  last_fight.reset();

  // Keys in byte order, so that an answer's result and the order of its errors never depend on how
  // the server ordered the text.
  std::vector<std::pair<std::string_view, const ResponseVal*>> keys;
  keys.reserve(answer.values().size());
  for (const auto& [k, v] : answer.values())
    keys.emplace_back(k, &v);
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Moves the keys that depend on others to the back. It has to be the stable form, as a plain
  // partition could undo the byte order just established.
  std::stable_partition(keys.begin(), keys.end(), [](const auto& kv) { return !reads_other_keys(kv.first); });

  std::vector<CoreError> errors;
  for (const auto& [k, v] : keys) {
    auto r = apply_key(k, *v, context);
    // Collected instead of returned, so the keys that follow are still applied.
    if (!r) errors.push_back(std::move(r.error()));
  }
  prune(*this);
  return CoreError::join(std::move(errors));
}

// Stricter than a later update: an error from a single key discards the new state, whereas an
// existing state keeps whatever was applied.
Result<GameState> GameState::create(Response login) {
  GameState state;
  if (auto applied = state.update(login); !applied) return fail(std::move(applied.error()));
  // Level 0 or an empty name is taken as a sign that the login answer lacked the character's save
  // or name, even though no key failed.
  if (state.character.level == 0 || state.character.name.empty())
    return fail(CoreError::parse_failed("response did not contain full player state", ""));
  return state;
}

Result<void> GameState::update_resources(misc::Numbers n) {
  KORVA_READ(mushrooms, misc::get_u32_at(n, 1, "mushrooms", 0));
  character.mushrooms = *mushrooms;
  KORVA_READ(silver, misc::get_u64_at(n, 2, "player silver", 0));
  character.silver = *silver;
  // Metal and arcane are kept in the blacksmith, so it is created here if no "smith" key has done
  // so. An existing one keeps its dismantle fields.
  if (!blacksmith) blacksmith.emplace();
  KORVA_READ(metal, misc::get_u64_at(n, 9, "bs metal", 0));
  blacksmith->metal = *metal;
  KORVA_READ(arcane, misc::get_u64_at(n, 10, "bs arcane", 0));
  blacksmith->arcane = *arcane;
  return {};
}

}  // namespace korva_sf_core::gamestate
