/*
 * Decides whether a mushroom spend fits the user's reserve and period limit, and keeps the count
 * behind that limit. A spender asks may_spend or within_budget, sends through send_granted or
 * send_measured, and a command that went through lands in the entry's noted sum; record_cycle
 * later folds that sum or the balance drop into the ledger and hands it to the file. One cache
 * holds an entry per character, loaded from its file on first use, and its mutex guards them all.
 * Asking reserves nothing, so two spenders see each other only once the first spend is noted or
 * shows in the balance.
 */
#include "app/bot/services/mushroom_budget.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "app/bot/services/gates.h"
#include "app/bot/services/refusal_holds.h"
#include "app/config/bot_config.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/log.h"
#include "core/gamestate/game_state.h"
#include "core/json/forms.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::mushroom_budget {
namespace {

namespace clk = korva_sf_core::clock;
namespace json = korva_sf_core::json;
using std::chrono::year_month_day;

// Refusals the user should see go out under the bot's general target, the ledger's own accounting
// under the narrower one.
constexpr korva_sf_core::log::Target kGateLog("korva_sf_lib::bot");
constexpr korva_sf_core::log::Target kLog("korva_sf_lib::bot::mushroom_budget");

// One character's state; read and changed under Cache::mu, except that record_cycle starts the
// file's write after letting the lock go.
struct Entry {
  Ledger ledger;
  // The ledger's file, a guard: while it cannot be read, nothing is spent against the limit; it is kept and
  // not written over, read again before each write, with the larger spend of the period kept.
  std::optional<store::StoreFile> file;
  // What the file holds as far as this process knows; a cycle that leaves the ledger so writes nothing.
  std::optional<Ledger> on_disk;
  // Spends granted and sent since the last record_cycle, in the period they fell in. Kept in memory
  // only: after a restart the balance drop still counts them.
  std::uint32_t noted = 0;
  // None until a spend is noted, and none again after each count; a noted sum whose period is not
  // the current one counts as 0.
  std::optional<year_month_day> noted_period;
};
// The transparent std::less<> allows a lookup by string_view without building a string. Map nodes
// do not move on insertion, so an Entry reference or a pointer to its file outlives later
// insertions.
struct Cache {
  std::mutex mu;
  std::map<std::string, Entry, std::less<>> entries;
};
Cache& cache() {
  static Cache c;
  return c;
}

bool daily(const config::BotConfig& settings) {
  return settings.mushroom_budget_period == config::MushroomBudgetPeriod::Daily;
}

// The day the current period began, in the clock's local time, so a daily limit turns over at
// local midnight and a weekly one on Monday.
year_month_day period_start(const config::BotConfig& settings, const clk::Clock& clock) {
  const auto today = std::chrono::floor<std::chrono::days>(clock.local());
  if (daily(settings)) return year_month_day(today);
  // The ISO encoding runs from Monday 1 to Sunday 7, so this is 0 to 6 days back: Tuesday
  // 2023-11-14 gives 1 and the week start 2023-11-13.
  const unsigned from_monday = std::chrono::weekday(today).iso_encoding() - 1;
  return year_month_day(today - std::chrono::days(from_monday));
}

// Compares against the room left above a, because a + b itself would wrap before it could be
// tested; a count that wrapped to a small number would open the limit again.
std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
  return b > UINT32_MAX - a ? UINT32_MAX : a + b;
}

// What went out since the last record_cycle: the noted spends or the balance drop, the larger.
std::uint32_t since_last_cycle(const Entry& e, const year_month_day& start,
                               std::optional<std::uint32_t> balance) {
  // Both sources describe the same spends, so they are never added: with 2 noted and a balance
  // gone from 100 to 93 the answer is 7, with 5 noted and a balance back at 100 it is 5.
  const std::uint32_t noted = e.noted_period == start ? e.noted : 0;
  const std::optional<std::uint32_t>& last = e.ledger.last_balance;
  // Without a balance now or one from an earlier cycle there is no drop, and a gain counts as 0.
  // The check also keeps the unsigned subtraction from wrapping.
  const std::uint32_t drop = balance && last && *last > *balance ? *last - *balance : 0;
  return std::max(noted, drop);
}

// Expects Cache::mu to be held. The answer is what the period still allows, never below 0.
std::uint32_t budget_left(const Entry& e, const config::BotConfig& settings, const clk::Clock& clock,
                          std::optional<std::uint32_t> balance) {
  // What was spent this period is in the file that cannot be read now, or not on disk: nothing is left
  // until it reads and the ledger is written.
  if (e.file && e.file->refuses()) {
    if (e.file->refusal_untold())
      kLog.warn("Mushroom budget: {}; no mushroom is spent against the limit meanwhile",
                e.file->refusal(e.file->path().string()));
    // Refused whether or not the warning was logged this time.
    return 0;
  }
  const std::uint32_t amount = settings.mushroom_budget_amount;
  const year_month_day start = period_start(settings, clock);
  // A ledger of another period counts as nothing spent, so the limit opens at the turn of the
  // period without waiting for record_cycle to roll it.
  const std::uint32_t counted = e.ledger.period_start == start ? e.ledger.spent : 0;
  const std::uint32_t used = add_saturating(counted, since_last_cycle(e, start, balance));
  // With a limit of 20, 15 in the ledger and 5 noted, used is 20 and 0 is left; a limit lowered
  // below what was already spent also gives 0 rather than wrapping.
  return used > amount ? 0 : amount - used;
}

// Expects Cache::mu to be held. The file is looked at here only when the entry is created;
// afterwards the cached ledger answers, whatever the file says.
Entry& entry_locked(Cache& c, std::string_view character_key) {
  if (auto it = c.entries.find(character_key); it != c.entries.end()) return it->second;
  Entry e;
  // Without a path the entry has no file and its ledger lives in memory alone.
  if (auto path = ledger_path(character_key)) {
    e.file.emplace(store::Kind::Guard, std::move(*path));
    if (auto found = e.file->look(parse_ledger); found.value) {
      e.ledger = *found.value;
      // Remembering what was just read lets a first cycle that changes nothing skip the write.
      e.on_disk = *found.value;
    }
  }
  return c.entries.emplace(std::string(character_key), std::move(e)).first->second;
}

// The ledger counted from memory while the file could not be read, joined with the file's: the later period,
// and in the same period the larger spend.
Ledger merged(const Ledger& file, Ledger memory) {
  // An empty optional orders before any date, so a file with a period wins over a ledger in memory
  // that has none yet.
  if (file.period_start > memory.period_start) return file;
  // The larger spend, not the sum, since the memory's count may already include the file's: 12 in
  // the file and 9 in memory give 12. The last balance stays the one in memory, which is the
  // newer.
  if (file.period_start == memory.period_start) memory.spent = std::max(memory.spent, file.spent);
  return memory;
}

// Takes exactly YYYY-MM-DD; the length and dash checks come first so that the digit loop can index
// without further bounds tests.
std::optional<year_month_day> parse_date(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int p = 0; p < 3; ++p) {
    const std::size_t len = p == 0 ? 4 : 2;
    for (std::size_t i = 0; i < len; ++i, ++at) {
      if (t[at] < '0' || t[at] > '9') return std::nullopt;
      parts[p] = parts[p] * 10 + (t[at] - '0');
    }
    // Steps over the dash after the year and the month.
    ++at;
  }
  const year_month_day d{std::chrono::year(parts[0]), std::chrono::month(static_cast<unsigned>(parts[1])),
                         std::chrono::day(static_cast<unsigned>(parts[2]))};
  // Digits alone do not make a date: 2023-02-30 passes the loop and is turned away here.
  if (!d.ok()) return std::nullopt;
  return d;
}

std::string date_text(const year_month_day& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// The position of a name here is the field number parse_ledger tests, so a change of order must be
// made in both places.
constexpr std::string_view kFields[] = {"period_start", "spent", "last_balance"};

}  // namespace

std::optional<std::filesystem::path> ledger_path(std::string_view character_key) {
  return store::data_path("mushroom-budget/" + store::account_file_name(character_key) + ".json");
}

std::optional<Ledger> parse_ledger(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  Ledger l;
  auto read =
      json::read_record(*value, "struct Ledger", kFields, json::Missing::Refuse,
                        [&](std::size_t field, const json::BufferedValue& v) -> json::Parsed<void> {
                          // Handled before the null test below, so a null spend is not quietly
                          // taken as 0, while the other two fields may be null.
                          if (field == 1) {
                            auto n = json::read_unsigned(v, json::kU32);
                            if (!n) return json::fail_with(n.error());
                            l.spent = static_cast<std::uint32_t>(*n);
                            return {};
                          }
                          if (v.is_null()) return {};
                          if (field == 2) {
                            auto n = json::read_unsigned(v, json::kU32);
                            if (!n) return json::fail_with(n.error());
                            l.last_balance = static_cast<std::uint32_t>(*n);
                            return {};
                          }
                          auto s = json::read_string(v);
                          if (!s) return json::fail_with(s.error());
                          l.period_start = parse_date(*s);
                          // A date that does not parse refuses the whole ledger; left as none it
                          // would look like a ledger without a period and its spend would be
                          // dropped.
                          if (!l.period_start)
                            return json::fail_with(json::invalid_value(json::unexpected(v), "a date"));
                          return {};
                        });
  if (!read) return std::nullopt;
  return l;
}

// Writes null for a missing value instead of leaving the key out, because parse_ledger refuses a
// record with a missing field.
std::string encode_ledger(const Ledger& l) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("period_start");
  if (l.period_start)
    w.string(date_text(*l.period_start));
  else
    w.null();
  w.key("spent").unsigned_int(l.spent).key("last_balance");
  if (l.last_balance)
    w.unsigned_int(*l.last_balance);
  else
    w.null();
  w.end_object();
  return out;
}

// A copy made under the lock. It stands as of the last count, without the spends noted since.
Ledger ledger(std::string_view character_key) {
  auto& c = cache();
  std::lock_guard lock(c.mu);
  return entry_locked(c, character_key).ledger;
}

namespace {

// Takes the lock for the overload above, so it must not be called while Cache::mu is held: the
// mutex is not recursive.
std::uint32_t budget_left(std::string_view character_key, const config::BotConfig& settings,
                          const clk::Clock& clock, std::optional<std::uint32_t> balance) {
  auto& c = cache();
  std::lock_guard lock(c.mu);
  return budget_left(entry_locked(c, character_key), settings, clock, balance);
}

}  // namespace

bool within_budget(std::string_view character_key, std::uint32_t cost, const config::BotConfig& settings,
                   const clk::Clock& clock) {
  if (!settings.mushroom_budget_enabled) return true;
  // With no balance given, only the ledger and the noted spends count, not a drop since the last
  // cycle.
  return budget_left(character_key, settings, clock, std::nullopt) >= cost;
}

bool within_budget(const korva_sf_core::gamestate::GameState& state, std::string_view character_key,
                   std::uint32_t cost, const config::BotConfig& settings, const clk::Clock& clock) {
  if (!settings.mushroom_budget_enabled) return true;
  return budget_left(character_key, settings, clock, state.character.mushrooms) >= cost;
}

void note_spent(std::string_view character_key, std::uint32_t cost, const config::BotConfig& settings,
                const clk::Clock& clock) {
  if (cost == 0) return;
  const year_month_day start = period_start(settings, clock);
  auto& c = cache();
  std::lock_guard lock(c.mu);
  Entry& e = entry_locked(c, character_key);
  // The first spend of a new period drops the older noted sum. Those mushrooms can still be
  // counted by the next record_cycle through the balance drop, then in the new period.
  if (e.noted_period != start) {
    e.noted_period = start;
    e.noted = 0;
  }
  e.noted = add_saturating(e.noted, cost);
}

void note_measured(std::string_view character_key, std::uint32_t granted, std::uint32_t measured,
                   const config::BotConfig& settings, const clk::Clock& clock) {
  // Only the excess is added: 10 granted and 12 measured notes 2 more. A cheaper outcome gives
  // nothing back, and the comparison keeps the subtraction from wrapping.
  if (measured > granted) note_spent(character_key, measured - granted, settings, clock);
}

korva_sf_core::Result<korva_sf_core::gamestate::GameState*> send_measured(
    korva_sf_core::Session& session, const korva_sf_core::command::Command& command, std::uint32_t cost) {
  // Set before the send, and also for a cost of 0, which is how this differs from send_granted.
  session.spend_grant = cost;
  return korva_sf_core::session::send_command(session, command, cost);
}

korva_sf_core::Result<korva_sf_core::gamestate::GameState*> send_granted(
    korva_sf_core::Session& session, const korva_sf_core::command::Command& command,
    std::string_view character_key, std::uint32_t cost, const config::BotConfig& settings,
    const clk::Clock& clock) {
  // A free shared look goes through the refusal holds instead and has nothing to note.
  if (cost == 0 && is_shared_look(command))
    return send_unless_refused(session, command, character_key, clock);
  // Nothing granted is no grant: a wrapper that sends every command this way grants no paying one.
  auto sent = cost > 0 ? send_measured(session, command, cost)
                       : korva_sf_core::session::send_command(session, command);
  // A failed send notes nothing; should the balance have dropped all the same, the next count
  // takes it from there.
  if (sent) note_spent(character_key, cost, settings, clock);
  return sent;
}

bool may_spend(const korva_sf_core::gamestate::GameState& state, const config::BotConfig& settings,
               std::string_view character_key, std::uint32_t cost, const clk::Clock& clock) {
  const std::uint32_t balance = state.character.mushrooms;
  const std::uint32_t reserve = settings.min_mushrooms;
  // The first test guards the second: a balance of 5 and a cost of 10 would wrap in the
  // subtraction. A balance of 30, a cost of 10 and a reserve of 25 leaves 20 and is refused; a
  // reserve of 20 lets it pass.
  if (balance < cost || balance - cost < reserve) {
    // The ten minutes hold back only the log line; the refusal stands each time. The limit below
    // has its own cooldown, so one reason does not silence the other.
    if (cooldown_elapsed(module::memory_of(character_key), Cooldown::MushReserve, 10, clock))
      kGateLog.info(
          "Mushrooms: a purchase of {} was refused. Balance {} would drop below the reserve of {} (Settings, Mushrooms, \"Always Keep\"). Lower the reserve if you want this to go ahead.",
          cost, balance, reserve);
    return false;
  }
  if (!settings.mushroom_budget_enabled) return true;
  const std::uint32_t left = budget_left(character_key, settings, clock, balance);
  if (left >= cost) return true;
  if (cooldown_elapsed(module::memory_of(character_key), Cooldown::MushBudget, 10, clock))
    kGateLog.info(
        "Mushrooms: a purchase of {} was refused. The spending limit has {} left this {} (Settings, Mushrooms, \"Limit how many mushrooms may be spent\"). The balance is fine at {}; the limit is what stopped it.",
        cost, left, daily(settings) ? "day" : "week", balance);
  return false;
}

void record_cycle(std::string_view character_key, std::uint32_t balance, const config::BotConfig& settings,
                  const clk::Clock& clock) {
  const year_month_day start = period_start(settings, clock);
  Ledger l;
  std::uint64_t order = 0;
  std::uint32_t counted = 0;
  std::optional<std::uint32_t> spent_before;  // the balance the count started from
  store::StoreFile* file = nullptr;
  {
    auto& c = cache();
    std::lock_guard lock(c.mu);
    Entry& e = entry_locked(c, character_key);
    file = e.file ? &*e.file : nullptr;
    // Still not readable: the file is kept as it is and the ledger goes on in memory, to be written once
    // the file reads again.
    const bool ready = file == nullptr || file->ready(parse_ledger, [&](auto found) {
      // Joined before the count below, so that the new spend is added on top of what the file
      // already held.
      if (found.value) e.ledger = merged(*found.value, e.ledger);
    });
    l = e.ledger;
    // Rolled before counting, so a drop that spans the change belongs to the new period: a last
    // balance of 80 and 70 now starts the new day at 10.
    if (l.period_start != start) {
      l.period_start = start;
      l.spent = 0;
    }
    // Must come before the last balance is replaced and the noted sum cleared, since it reads
    // both.
    counted = since_last_cycle(e, start, balance);
    if (counted > 0) {
      l.spent = add_saturating(l.spent, counted);
      spent_before = l.last_balance;
    }
    // Stored after a gain too, or the next drop would be measured from the wrong height: 100, 90,
    // 95, 80 counts 10 and then 15, 25 in all.
    l.last_balance = balance;
    e.ledger = l;
    // These spends are in the ledger now; left standing they would be counted again next cycle.
    e.noted = 0;
    e.noted_period.reset();
    // An empty on_disk differs from any ledger, so the first cycle that finds the file ready
    // writes it even if nothing changed.
    if (!ready) e.on_disk.reset();
    if (ready && e.on_disk != l) {
      // Set ahead of the write itself; the callback below takes it back if the write fails.
      e.on_disk = l;
      // Drawn under the lock, so the numbers follow the order in which the ledgers were made.
      order = store::next_write_order();
    }
  }
  // Told once the cache is let go.
  if (counted > 0 && spent_before && *spent_before > balance)
    kLog.debug("Mushroom budget: {} spent ({} -> {}), {} used this period", counted, *spent_before, balance,
               l.spent);
  else if (counted > 0)
    kLog.debug("Mushroom budget: {} spent (as sent; the balance went {} -> {}), {} used this period", counted,
               spent_before.value_or(balance), balance, l.spent);
  // An order of 0 means nothing to write. The write waits until the lock is released because its
  // callback may run at once and takes the same mutex.
  if (order == 0 || file == nullptr) return;
  // Not on disk after all (now, or when a module run's write-behind scope made it): the next cycle tries
  // again, changed or not.
  file->write(encode_ledger(l), order, [key = std::string(character_key), l](const store::Written& written) {
    if (written) return;
    auto& c = cache();
    std::lock_guard lock(c.mu);
    // Clears the mark only if it still names the ledger whose write failed; a later cycle may have
    // put a newer one there, with a write of its own.
    if (auto it = c.entries.find(key); it != c.entries.end() && it->second.on_disk == l)
      it->second.on_disk.reset();
  });
}

void reset_for_tests() {
  auto& c = cache();
  std::lock_guard lock(c.mu);
  c.entries.clear();
}

}  // namespace korva_sf_lib::bot::mushroom_budget
