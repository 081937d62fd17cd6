// The game state of one character: built from the login answer and brought up to date by every later
// answer, key by key, through the section readers. Everything above the session reads it; only the
// session writes it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/answer_values.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/response.h"
#include "core/gamestate/arena.h"
#include "core/gamestate/character.h"
#include "core/gamestate/command_records.h"
#include "core/gamestate/dungeons.h"
#include "core/gamestate/enums.h"
#include "core/gamestate/fortress.h"
#include "core/gamestate/guild.h"
#include "core/gamestate/items.h"
#include "core/gamestate/legendary_dungeon.h"
#include "core/gamestate/rewards.h"
#include "core/gamestate/social.h"
#include "core/gamestate/tavern.h"
#include "core/gamestate/unlockables.h"

namespace korva_sf_core::gamestate {

enum class WorldBossKind : std::uint8_t { Normal, Winter, Unknown };

// The kind of a running event as "eventstatus" names it.
struct EventKind {
  enum class Kind : std::uint8_t {
    LegendaryDungeon,
    Hellevator,
    DrivingDungeon,
    TravelingCircus,
    WorldBoss,
    Unknown
  };
  Kind kind = Kind::Unknown;
  LegendaryDungeonTheme theme = LegendaryDungeonTheme::Unknown;  // LegendaryDungeon
  WorldBossKind world_boss = WorldBossKind::Unknown;             // WorldBoss
  friend bool operator==(const EventKind&, const EventKind&) = default;
};
std::string_view kind_name(EventKind::Kind kind);

struct EventStatus {
  EventKind typ;
  std::optional<clock::LocalTime> start;
  std::optional<clock::LocalTime> end;
  std::optional<clock::LocalTime> extra_end;
  // Whether the event runs at `now`: from its start (none: begun already) until its end (none: no end).
  bool runs_at(clock::LocalTime now) const { return (!start || *start <= now) && (!end || now < *end); }
  friend bool operator==(const EventStatus&, const EventStatus&) = default;
};

// The records of one answer that are built while its keys are applied.
struct KeyContext;

// Which writing of a state this is: a state made, copied or moved into, and every answer applied to it,
// takes a number no state of the process had before. A reader that keeps something it worked out from a
// state may use it again while the number is the same: the state has not been written since.
class StateVersion {
 public:
  StateVersion() : number_(next()) {}
  StateVersion(const StateVersion&) : number_(next()) {}
  StateVersion& operator=(const StateVersion&) {
    number_ = next();
    return *this;
  }
  void bump() { number_ = next(); }
  std::uint64_t number() const { return number_; }

 private:
  static std::uint64_t next();
  std::uint64_t number_;
};

struct GameState {
  Character character;
  Tavern tavern;
  Arena arena;
  std::optional<LastFight> last_fight;
  std::map<ShopType, Shop> shops{{ShopType::Weapon, Shop::placeholder()},
                                 {ShopType::Magic, Shop::placeholder()}};
  std::uint32_t shop_item_lvl = 0;
  std::optional<Guild> guild;
  Specials specials;
  Dungeons dungeons;
  std::optional<Underworld> underworld;
  std::optional<Fortress> fortress;
  std::optional<Pets> pets;
  Hellevator hellevator;
  LegendaryDungeonEvent legendary_dungeon;
  std::optional<Blacksmith> blacksmith;
  std::optional<Witch> witch;
  std::vector<Achievement> achievements;
  std::optional<IdleGame> idle_game;
  std::vector<command::Unlockable> pending_unlocks;
  HallOfFames hall_of_fames;
  Lookup lookup;
  Mail mail;
  std::optional<GameLanguage> language;
  std::optional<EventStatus> event_status;
  std::optional<WorldBoss> world_boss;
  std::uint64_t payment_id = 0;
  std::uint64_t webshop_id = 0;
  std::int64_t last_request_timestamp = 0;
  std::int64_t server_time_diff = 0;
  std::optional<std::int64_t> trust_counter;
  // Taken anew by every write through the members below.
  StateVersion version;

  // The state of the login answer (consumed). Fails when a key fails or the answer holds no character.
  static Result<GameState> create(Response login);

  // Applies one answer: the server time first, then every key, then the records built on the way and
  // the pruning of sections the character cannot use yet. One failing key does not stop the others;
  // the result is no error, the one error, or Multiple.
  Result<void> update(const Response& answer);
  Result<void> apply_response(const Response& answer) { return update(answer); }

  // The per-key step of update().
  Result<void> apply_key(std::string_view key, const ResponseVal& value, KeyContext& context);

  // "resources": mushrooms, silver, glasses, coins and the stocks of the sections they belong to.
  Result<void> update_resources(misc::Numbers numbers);
};

// Server time offset of an answer: its "timestamp" read as a UTC wall-clock reading, minus the answer's
// local receive reading, in whole seconds truncated toward zero. None when the date cannot be represented.
std::optional<std::int64_t> server_time_offset(std::int64_t timestamp, clock::LocalTime received);

}  // namespace korva_sf_core::gamestate
