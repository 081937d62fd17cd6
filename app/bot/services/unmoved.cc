/*
 * Counts, per character and command text, how many answers in a row left the game unchanged, and
 * holds a command back for an hour once its count reaches kCyclesBeforeWait. Counts come in two
 * ways: Watch hashes the whole state before and after a command, while send() compares a reading
 * supplied by the caller and tells Watch to skip that command. Both end in note(), which updates
 * the character's UnmovedMemory under its mutex and then writes the counts to a file. That file is
 * read on first use, so the counts carry over to a later run.
 */
#include "app/bot/services/unmoved.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/bot/services/text_lines.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/log.h"
#include "core/command/command.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate_json/dump.h"
#include "core/gamestate_json/out.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::unmoved {
namespace {

namespace clk = korva_sf_core::clock;

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::bot::unmoved");

// How long a command is held back, measured from its last unmoved try.
constexpr std::chrono::seconds kWait{3600};
// Upper bound on remembered commands per character. join() stops adding at this size, and note()
// empties the map before a new command would exceed it.
constexpr std::size_t kLimit = 64;

// One command's run of unmoved answers. Waiting is measured on the monotonic clock, so changes to
// the system time don't affect it; the UTC time is kept for the file, because a monotonic time
// means nothing to another run.
struct Entry {
  std::uint32_t cycles = 0;
  clk::Instant last{};
  std::int64_t last_utc = 0;  // seconds
  // Lets note() compare whole maps to see whether the file needs writing.
  bool operator==(const Entry&) const = default;
};
using Entries = std::map<std::string, Entry, std::less<>>;

// What the file holds: command -> cycles and the UTC seconds of the last try.
using Stored = std::map<std::string, std::pair<std::uint32_t, std::int64_t>, std::less<>>;

// One character's counts. The mutex guards loading and the entries. The file object is created at
// most once, in load(), and is not replaced afterwards, which lets note() use it after releasing
// the lock.
struct UnmovedMemory {
  std::mutex mu;
  bool loaded = false;
  std::optional<store::StoreFile> file;
  Entries entries;
};

std::int64_t utc_seconds(const clk::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.utc().time_since_epoch()).count();
}

// Parses lines of the form cycles, tab, UTC seconds, tab, command. The command comes last and runs
// to the end of the line, so it may itself contain tabs. A malformed line is skipped on its own
// and the rest of the file still counts.
Stored decode(std::string_view text) {
  Stored out;
  for (std::string_view line : split_lines(text)) {
    const auto a = line.find('\t');
    // Without a first tab, b becomes npos too, so the next test covers both missing tabs.
    const auto b = a == std::string_view::npos ? a : line.find('\t', a + 1);
    // Also skips a line whose command is empty.
    if (b == std::string_view::npos || b + 1 == line.size()) continue;
    const auto cycles = whole_number<std::uint32_t>(line.substr(0, a));
    const auto at = whole_number<std::int64_t>(line.substr(a + 1, b - a - 1));
    // encode() writes no zero counts, since an entry starts at 1 and is erased when the command
    // moves the state.
    if (!cycles || !at || *cycles == 0) continue;
    // If a command appears twice, the later line wins.
    out.insert_or_assign(std::string(line.substr(b + 1)), std::pair(*cycles, *at));
  }
  return out;
}

// Writes the format decode() reads, one line per command in the map's key order.
std::string encode(const Entries& entries) {
  std::string out;
  for (const auto& [what, e] : entries)
    out += std::to_string(e.cycles) + '\t' + std::to_string(e.last_utc) + '\t' + what + '\n';
  return out;
}

// A stored try, on the monotonic clock: as long ago as its UTC time lies back.
Entry from_stored(std::pair<std::uint32_t, std::int64_t> stored, const clk::Clock& clock) {
  // With a stored time of 1,000 and a UTC time of 1,600, the try lies 600 s back, so 3,000 s of
  // the hour remain. A stored time in the future is clamped to 0 s ago, which limits the wait to
  // one hour from now.
  const std::int64_t ago = std::max<std::int64_t>(0, utc_seconds(clock) - stored.second);
  return Entry{stored.first, clock.monotonic() - std::chrono::seconds(ago), stored.second};
}

// What a file look found joins memory: what memory counted since wins. Under the memory's lock.
void join(UnmovedMemory& m, const Stored& stored, const clk::Clock& clock) {
  // Entries already in memory are kept as they are. Once the map holds kLimit entries, the
  // remaining stored ones are dropped.
  for (const auto& [what, s] : stored)
    if (!m.entries.contains(what) && m.entries.size() < kLimit)
      m.entries.emplace(what, from_stored(s, clock));
}

// Reads the character's file once. Under the memory's lock.
void load(UnmovedMemory& m, std::string_view character_key, const clk::Clock& clock) {
  if (m.loaded) return;
  // Set before the path is looked up, so a missing data directory or a failed read isn't tried
  // again on every call. Without a path, file stays empty and the counts live in memory only.
  m.loaded = true;
  const auto path = store::data_path("unmoved/" + store::account_file_name(character_key) + ".txt");
  if (!path) return;
  m.file.emplace(store::Kind::Record, *path);
  // decode() gives a result for any bytes, so a damaged file yields its readable lines rather than
  // an error.
  auto found = m.file->look([](std::string_view bytes) { return std::optional<Stored>(decode(bytes)); });
  if (found.value) join(m, *found.value, clock);
}

using korva_sf_core::command::Kind;

// Tells commands whose unchanged answer is worth counting from those that only look something up.
// For a lookup an unchanged state is normal, so counting it would soon hold back ordinary polling.
// The switch has no default, so a compiler that warns about unhandled enumerators points out a new
// Kind that still needs sorting.
bool change_kind(Kind kind) {
  switch (kind) {
    case Kind::Login:
    case Kind::SSOLogin:
    case Kind::Register:
    case Kind::Update:
    case Kind::HallOfFamePage:
    case Kind::HallOfFameFortressPage:
    case Kind::ViewPlayer:
    case Kind::CheckNameAvailable:
    case Kind::CheckArena:
    case Kind::ViewGuild:
    case Kind::GuildGetFightableTargets:
    case Kind::ToiletOpen:
    case Kind::MessageOpen:
    case Kind::PlayerNewsView:
    case Kind::ViewScrapbook:
    case Kind::ViewPet:
    case Kind::UpdateDungeons:
    case Kind::UpdateLureSuggestion:
    case Kind::ViewLureSuggestion:
    case Kind::HallOfFameGroupPage:
    case Kind::HallOfFameUnderworldPage:
    case Kind::HallOfFamePetsPage:
    case Kind::HellevatorViewGuildRanking:
    case Kind::HellevatorPreviewRewards:
    case Kind::HallOfFameHellevatorPage:
    case Kind::ClaimablePreview:
    case Kind::WorldBossUpdate:
    case Kind::CircusRankingDaily:
    case Kind::CircusRankingTotal:
    case Kind::CircusPreviewReward:
    case Kind::DeedsAndTitlesPoll:
    case Kind::GuildTournamentRaidConfigs:
    case Kind::GuildTournamentRankingOwnGroup:
    case Kind::GuildLookAtGlobalHof:
    case Kind::PlayerLookAtGlobalHof:
    case Kind::TravelingDungeonOpen:
    case Kind::DeedsAndTitlesInfo:
    case Kind::DeedsHallOfFame:
    case Kind::DeedsHallOfFameGlobal:
    case Kind::WorldBossRankingWorld:
    case Kind::WorldBossRankingInternational:
    case Kind::WorldBossRankingFighter:
    case Kind::WorldBossLogDays:
    case Kind::WorldBossLogRewards:
    case Kind::WorldBossPreviewWorldReward:
    case Kind::WorldBossPreviewInternationalReward:
    case Kind::GuildTournamentViewRaid:
    case Kind::GuildTournamentPreviewSingle:
    case Kind::GuildHallOfFameGlobal:
    case Kind::PlayerHallOfFameGlobal:
    case Kind::CombatLogView:
    case Kind::CombatLogDungeonInfo:
    case Kind::PlayerGetTower:
    case Kind::PlayerGetArenaEnemy:
    case Kind::PlayerMessageList:
    case Kind::GetServerVersion:
      // Logins, refreshes, views, rankings and previews: neither counted nor held back.
      return false;
    // From here on the kinds are counted, including Custom.
    case Kind::Custom:
    case Kind::BuyBeer:
    case Kind::StartQuest:
    case Kind::CancelQuest:
    case Kind::FinishQuest:
    case Kind::StartWork:
    case Kind::CancelWork:
    case Kind::FinishWork:
    case Kind::BuyMount:
    case Kind::IncreaseAttribute:
    case Kind::RemovePotion:
    case Kind::Fight:
    case Kind::CollectCalendar:
    case Kind::CollectAdventsCalendar:
    case Kind::GuildFound:
    case Kind::GuildInvitePlayer:
    case Kind::GuildKickPlayer:
    case Kind::GuildSetLeader:
    case Kind::GuildToggleOfficer:
    case Kind::GuildLoadMushrooms:
    case Kind::GuildIncreaseSkill:
    case Kind::GuildJoinAttack:
    case Kind::GuildJoinDefense:
    case Kind::GuildAttack:
    case Kind::GuildRaid:
    case Kind::GuildPortalBattle:
    case Kind::ToiletFlush:
    case Kind::ToiletDrop:
    case Kind::BuyShop:
    case Kind::SellShop:
    case Kind::PlayerItemMove:
    case Kind::ItemMove:
    case Kind::UsePotion:
    case Kind::MessageDelete:
    case Kind::UnlockFeature:
    case Kind::FightPortal:
    case Kind::FightClassDungeon:
    case Kind::FightDungeon:
    case Kind::FightTower:
    case Kind::FightPetOpponent:
    case Kind::FightPetDungeon:
    case Kind::BrewPotion:
    case Kind::GuildSetInfo:
    case Kind::GambleSilver:
    case Kind::GambleMushrooms:
    case Kind::SendMessage:
    case Kind::SetDescription:
    case Kind::WitchDropCauldron:
    case Kind::Blacksmith:
    case Kind::BlacksmithCompanion:
    case Kind::GuildSendChat:
    case Kind::WitchEnchant:
    case Kind::WitchEnchantCompanion:
    case Kind::SpinWheelOfFortune:
    case Kind::CollectEventTaskReward:
    case Kind::CollectDailyQuestReward:
    case Kind::Equip:
    case Kind::EquipCompanion:
    case Kind::EquipMannequin:
    case Kind::FortressGather:
    case Kind::FortressChangeEnemy:
    case Kind::FortressGatherSecretStorage:
    case Kind::FortressBuild:
    case Kind::FortressBuildCancel:
    case Kind::FortressBuildFinish:
    case Kind::FortressBuildUnit:
    case Kind::FortressGemStoneSearch:
    case Kind::FortressGemStoneSearchCancel:
    case Kind::FortressGemStoneSearchFinish:
    case Kind::FortressAttack:
    case Kind::FortressNewEnemy:
    case Kind::FortressSetCAEnemy:
    case Kind::FortressUpgradeHallOfKnights:
    case Kind::FortressUpgradeUnit:
    case Kind::Whisper:
    case Kind::UnderworldCollect:
    case Kind::UnderworldUnitUpgrade:
    case Kind::UnderworldUpgradeStart:
    case Kind::UnderworldUpgradeCancel:
    case Kind::UnderworldUpgradeFinish:
    case Kind::UnderworldAttack:
    case Kind::RollDice:
    case Kind::PetFeed:
    case Kind::GuildPetBattle:
    case Kind::IdleUpgrade:
    case Kind::IdleSacrifice:
    case Kind::IdleMercantBuy:
    case Kind::UpgradeSkill:
    case Kind::RefreshShop:
    case Kind::SwapMannequin:
    case Kind::UpdateFlag:
    case Kind::BlockGuildInvites:
    case Kind::ShowTips:
    case Kind::ChangePassword:
    case Kind::ChangeMailAddress:
    case Kind::SetLanguage:
    case Kind::SetPlayerRelation:
    case Kind::SetPortraitFrame:
    case Kind::SwapRunes:
    case Kind::ChangeItemLook:
    case Kind::ExpeditionPickEncounter:
    case Kind::ExpeditionContinue:
    case Kind::ExpeditionPickReward:
    case Kind::ExpeditionStart:
    case Kind::LegendaryDungeonEnter:
    case Kind::LegendaryDungeonBuyCurse:
    case Kind::LegendaryDungeonBuyBlessing:
    case Kind::LegendaryDungeonEncounterInteract:
    case Kind::LegendaryDungeonEncounterEscape:
    case Kind::LegendaryDungeonEncounterLeave:
    case Kind::LegendaryDungeonMerchantNewGoods:
    case Kind::LegendaryDungeonRoomLeave:
    case Kind::LegendaryDungeonPlayRPC:
    case Kind::LegendaryDungeonTakeItem:
    case Kind::LegendaryDungeonRoomInteract:
    case Kind::LegendaryDungeonForcedContinue:
    case Kind::LegendaryDungeonMonsterCollectKey:
    case Kind::LegendaryDungeonPickDoor:
    case Kind::LegendaryDungeonPickGem:
    case Kind::LegendaryDungeonInteract:
    case Kind::ExpeditionSkipWait:
    case Kind::SetQuestsInsteadOfExpeditions:
    case Kind::SetClientLanguage:
    case Kind::HellevatorEnter:
    case Kind::HellevatorFight:
    case Kind::HellevatorBuy:
    case Kind::HellevatorRefreshShop:
    case Kind::HellevatorJoinHellAttack:
    case Kind::HellevatorClaimDaily:
    case Kind::HellevatorClaimDailyYesterday:
    case Kind::HellevatorClaimFinal:
    case Kind::ClaimableClaim:
    case Kind::BuyGoldFrame:
    case Kind::LegendaryDungeonMonsterFight:
    case Kind::LegendaryDungeonMonsterEscape:
    case Kind::WorldBossEnter:
    case Kind::WorldBossCollectDailyChests:
    case Kind::WorldBossCollectBattleRewards:
    case Kind::WorldBossChangeTarget:
    case Kind::WorldBossBuyCatapult:
    case Kind::WorldBossRemoveCatapult:
    case Kind::WorldBossBuyUpgrade:
    case Kind::WorldBossRerollUpgradeShop:
    case Kind::WorldBossProjectileBuy:
    case Kind::FortressSecretDepotCollect:
    case Kind::UnderworldLoadTimeMachine:
    case Kind::CircusJoin:
    case Kind::CircusStartBattle:
    case Kind::CircusSetMonsterMultiplierMode:
    case Kind::TravelingDungeonBattle:
    case Kind::PlayerItemMoveMultiple:
    case Kind::LegendaryDungeonBuyLife:
      return true;
  }
  // Reached only by a value that matches no case; it is treated as a change and so is counted.
  return true;
}

// The caller must hold the memory's lock and have called load(). The parameter after is the count
// from which a command waits: the default is the hold-back threshold, and showed_none passes 1.
bool waits_now(const UnmovedMemory& m, std::string_view what, clk::Instant now,
               std::uint32_t after = kCyclesBeforeWait) {
  auto it = m.entries.find(what);
  if (it == m.entries.end() || it->second.cycles < after) return false;
  // A stamp ahead of the clock still counts.
  return now < it->second.last || now - it->second.last < kWait;
}

}  // namespace

// Asks by text alone, without checking the kind of command. The first call for a character may
// read its file while holding the lock.
bool waits(module::CharacterMemory& memory, std::string_view what, const clk::Clock& clock) {
  UnmovedMemory& m = memory.of<UnmovedMemory>();
  std::lock_guard lock(m.mu);
  load(m, memory.character_key(), clock);
  return waits_now(m, what, clock.monotonic());
}

bool waits(module::CharacterMemory& memory, const korva_sf_core::command::Command& command,
           const clk::Clock& clock) {
  // Uses the command's diagnostic text as the key, the same text Watch counts under, so both refer
  // to the same entry.
  return change_kind(command.kind()) && waits(memory, command.diagnostic_text(), clock);
}

// True when the command's latest answer left the state unchanged within the last hour, even if
// that happened only once. It doesn't mean the command is held back; waits() decides that with the
// higher threshold.
bool showed_none(module::CharacterMemory& memory, const korva_sf_core::command::Command& command,
                 const clk::Clock& clock) {
  if (!change_kind(command.kind())) return false;
  UnmovedMemory& m = memory.of<UnmovedMemory>();
  std::lock_guard lock(m.mu);
  load(m, memory.character_key(), clock);
  return waits_now(m, command.diagnostic_text(), clock.monotonic(), 1);
}

namespace {

// Counts an answer that did not move the state, or forgets the count of one that did; gives the count.
std::uint32_t note(module::CharacterMemory& memory, std::string_view what, bool moved,
                   const clk::Clock& clock) {
  UnmovedMemory& m = memory.of<UnmovedMemory>();
  // Filled under the lock and written after it is released, so other callers asking about this
  // character don't wait for the disk.
  std::optional<store::Snapshot> snapshot;
  std::uint32_t cycles = 0;
  {
    std::lock_guard lock(m.mu);
    load(m, memory.character_key(), clock);
    // Copy to compare with afterwards. A command that moved the state and had no entry changes
    // nothing, so the common case causes no file write.
    const Entries kept = m.entries;
    if (moved) {
      // One answer that moves the state ends the run: the entry goes, the count starts from
      // nothing, and 0 is returned.
      if (auto it = m.entries.find(what); it != m.entries.end()) m.entries.erase(it);
    } else {
      // With 64 commands remembered, a 65th empties the map and is then stored alone. The
      // forgotten commands have to build up their counts again before they wait.
      if (m.entries.size() >= kLimit && !m.entries.contains(what)) m.entries.clear();
      Entry& e = m.entries.try_emplace(std::string(what)).first->second;
      // Stops at the maximum. Wrapping round to 0 would release a command that should wait.
      if (e.cycles != UINT32_MAX) ++e.cycles;
      e.last = clock.monotonic();
      // Both times are taken together, so the file and the memory describe the same try.
      e.last_utc = utc_seconds(clock);
      cycles = e.cycles;
    }
    // A file that cannot be read now is read again first, and what it holds joins memory.
    if (kept != m.entries && m.file &&
        m.file->ready([](std::string_view bytes) { return std::optional<Stored>(decode(bytes)); },
                      [&](auto found) {
                        // Still under the lock, as join() requires. The map is encoded only after
                        // this, so entries found in the file are included in the text that
                        // replaces it.
                        if (found.value) join(m, *found.value, clock);
                      }))
      snapshot = store::Snapshot(m.file->path(), encode(m.entries));
  }
  if (snapshot) {
    // The directory may not exist yet when the first count is written.
    store::ensure_dir(snapshot->path.parent_path());
    // Only the character's bot writes its file; a module run's write waits for the run's end. A record: its
    // store file hears the outcome, and a write that did not land is made again at the next change.
    m.file->write(*snapshot);
  }
  return cycles;
}

// Keys whole_state() leaves out of the hash, so a change in these fields alone doesn't count as a
// move.
constexpr std::string_view kClockFields[] = {"last_request_timestamp", "server_time_diff", "trust_counter"};

// The whole state but its clock fields, hashed: what changes with any effect of an answer. A hash, not
// the text, since every command that asks for a change reads the state before and after it.
std::uint64_t whole_state(const korva_sf_core::gamestate::GameState& state, const clk::Clock& clock) {
  namespace out = korva_sf_core::gamestate_json;
  // The fields are streamed into the hasher, so no text of the whole state is built.
  out::HashOut o(clock);
  o.begin_object();
  for (const out::StateField& f : out::state_fields()) {
    // Skips the key together with its value, leaving no trace of the field in the hash.
    if (std::find(std::begin(kClockFields), std::end(kClockFields), f.key) != std::end(kClockFields))
      continue;
    o.key(f.key);
    f.write(o, state);
  }
  o.end_object();
  return o.hash();
}

// Counts commands sent through a session without the sender's help. before() either refuses a
// command or remembers its text and the state's hash; after() compares the new state with that and
// reports to note(). Only one command is remembered at a time, so the two calls must come in pairs
// for the same command.
class Watch final : public korva_sf_core::CommandWatch {
 public:
  Watch(module::CharacterMemory& memory, const clk::Clock& clock) : memory_(memory), clock_(clock) {}

  std::optional<korva_sf_core::CoreError> before(const korva_sf_core::command::Command& c,
                                                 const korva_sf_core::gamestate::GameState* state) override {
    // Drops what an earlier command left behind if its after() never came, so the next answer
    // isn't compared with an outdated reading.
    current_.reset();
    // A read the caller's path sends first leaves the caller's mark for its command.
    if (!change_kind(c.kind()) || std::exchange(counted_by_caller_, false)) return std::nullopt;
    std::string what = c.diagnostic_text();
    // Checked before the state is hashed, so a command held back costs only a lookup. The caller
    // gets this as an ordinary server error.
    if (waits(memory_, what, clock_))
      return korva_sf_core::CoreError::server_error(fmt::format(
          "held back: its answer has not moved the game in {} tries; asking again within the hour",
          kCyclesBeforeWait));
    // Without a state there is nothing to compare with, so after() finds no pending command and
    // the answer isn't counted.
    if (state != nullptr) current_ = Current{std::move(what), reading(*state)};
    return std::nullopt;
  }

  void after(const korva_sf_core::command::Command&,
             const korva_sf_core::gamestate::GameState& state) override {
    // Nothing is pending for lookups, for commands counted by send(), or when there was no state
    // beforehand.
    if (!current_) return;
    const Current c = std::move(*current_);
    current_.reset();
    // Any difference outside the clock fields counts as a move, even one the command didn't cause.
    const bool moved = reading(state) != c.reading;
    // Compared with ==, not >=, so the line is logged once when the threshold is reached and not
    // at each hourly retry after it. A move resets the count, so a later run can log it again.
    if (note(memory_, c.what, moved, clock_) == kCyclesBeforeWait)
      kLog.info("{}: its answer did not move the game {} times in a row. Asking once an hour from here.",
                c.what, kCyclesBeforeWait);
  }

  // The next command is counted by the module that sends it, by its own reading.
  void leave_next(bool leave) { counted_by_caller_ = leave; }

 private:
  // The command awaiting its answer: the key to count it under and the state's hash before it was
  // sent.
  struct Current {
    std::string what;
    std::uint64_t reading;
  };
  // The state's reading; the last one again while the state has not been written since (a change that
  // follows another with no answer between them reads the state once, not twice).
  std::uint64_t reading(const korva_sf_core::gamestate::GameState& state) {
    // When one command's after() has hashed version 7 and the next before() still sees version 7,
    // the stored hash is returned. This relies on the version number changing with each write to
    // the state.
    const std::uint64_t version = state.version.number();
    if (!last_ || last_->first != version) last_.emplace(version, whole_state(state, clock_));
    return last_->second;
  }
  // Held as references, so the character's memory and the clock must outlive the watch.
  module::CharacterMemory& memory_;
  const clk::Clock& clock_;
  // Set by before() and consumed by after(); empty in between commands.
  std::optional<Current> current_;
  // The version of the state last read, and its reading.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> last_;
  // One-shot mark set by send(). The next command that asks for a change uses it up in before(),
  // and send() clears it if no such command came.
  bool counted_by_caller_ = false;
};

}  // namespace

// Gives callers outside this file the same sorting of kinds that the watch uses.
bool asks_change(const korva_sf_core::command::Command& command) {
  return change_kind(command.kind());
}

// The returned watch keeps references to both arguments, so they must live as long as any session
// holds it.
std::shared_ptr<korva_sf_core::CommandWatch> make_watch(module::CharacterMemory& memory,
                                                        const clk::Clock& clock) {
  return std::make_shared<Watch>(memory, clock);
}

// Sends a change whose effect the caller judges by its own reading, which can be narrower than the
// whole-state hash. An empty return means the change is being held back and sender was not called.
// Otherwise the result says whether the reading moved and how many unmoved answers there are in a
// row.
std::optional<Sent> send(module::CharacterMemory& memory, korva_sf_core::Session& session,
                         const Change& change, const clk::Clock& clock, const Sender& sender) {
  if (waits(memory, change.what, clock)) return std::nullopt;
  // Must be read before sender() runs, because the session's state may be different afterwards.
  const std::optional<std::string> before =
      session.gamestate ? std::optional(change.reading(*session.gamestate)) : std::nullopt;
  // Null when the session has no watch or one of another type; the change is then counted here
  // alone.
  auto* const watch = dynamic_cast<Watch*>(session.command_watch.get());
  // Without this mark the watch would count the same answer too, and under the same text one
  // unmoved try would count as two.
  if (watch) watch->leave_next(true);
  Sent out{sender()};
  // A path that sent nothing (a gate held it) leaves no mark on the next command.
  if (watch) watch->leave_next(false);
  // A failed send says nothing about the command's effect, so the count is left as it was, neither
  // raised nor reset.
  if (!out.result) return out;
  // Without a state before it (a fresh login), nothing tells what the answer did: it counts as moved.
  const korva_sf_core::gamestate::GameState* after = *out.result;
  // An answer without a state also counts as moved. Each unclear case thus clears the count rather
  // than bringing the command closer to being held back.
  out.moved = !before || after == nullptr || change.reading(*after) != *before;
  // Gives 0 after a move, otherwise the length of the current run including this answer.
  out.cycles = note(memory, change.what, out.moved, clock);
  return out;
}

}  // namespace korva_sf_lib::bot::unmoved
