// store_crash_writer: drives every store of the node through its own write code, round after round, so that
// a test can kill it with SIGKILL at any moment and then judge what is left in the data directory.
//
//   store_crash_writer serve <server_url> <character>
//     For each line "life <first round>" on standard input, forks one writer ("P <pid>" first), which writes
//     round after round until it is killed; "E <status>" follows its end. On standard output (unbuffered, one
//     line each) a writer announces what may be on disk:
//       W <path> <hash> <size> <old hash> <old size>
//                                  a whole-file replacement is flushed and about to be renamed over <path>,
//                                  which holds the old content until then
//       A <path>                   an append to <path> begins
//       D <path> <start> <end> <hash>  an append to <path> has completed; bytes [start, end) hold <hash>
//       R <round>                  a round has begun
//   store_crash_writer verify <server_url> <character>
//     Reads every store file with its own reader and prints one "unreadable <path>" line for each that
//     does not read, then "verified <count>".
//   store_crash_writer clears <server_url> <character>
//     As serve, with "life <first generation>": a running bot's record saves a sample each cycle while the
//     controller's clears of it race those saves, each clear's flush held slow. Every sample carries the
//     generation it was taken in (its honor): a clear begins the next generation. A writer announces
//       C <generation>             the clear that began <generation> answered ok: nothing of an earlier
//                                  generation may be in the file from now on, after a restart too
//       F <generation> <error>     the clear failed
//   store_crash_writer samples <server_url> <character>
//     As serve, with "life <unused>": a running bot's record takes a sample and a quest each cycle and saves
//     them each cycle, its journal folded into the file as it grows; every sample carries its number (its
//     honor), counted on from the record a restarted node reads. A writer announces
//       K <number> <quests>        the save of the sample <number> and of <quests> quests in all landed
//   store_crash_writer record <server_url> <character>
//     Reads the record as a restarted node's view does and prints "record <quests> <newest number> <count>
//     <ok|gap|disorder>": a gap where two samples of the last day are not numbered one after the other.
//   store_crash_writer analytics <server_url> <character>
//     Reads the analytics file as a restarted node does and prints "samples <count> <lowest generation>
//     <highest generation>" ("-" for none), or "unreadable <why>".
//
// The data directory comes from XDG_CONFIG_HOME, as for the node.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/bot/arena/arena_odds.h"
#include "app/bot/arena/scrapbook/progress.h"
#include "app/bot/arena/scrapbook_cache.h"
#include "app/bot/dungeons/legendary_dungeon/calculator.h"
#include "app/bot/dungeons/legendary_dungeon/learned.h"
#include "app/bot/dungeons/legendary_dungeon/traces.h"
#include "app/bot/dungeons/pets/memo.h"
#include "app/bot/dungeons/world_boss/world_boss_latch.h"
#include "app/bot/engine/bot_loop.h"
#include "app/bot/guild/guild_memo.h"
#include "app/bot/models/dungeon_run.h"
#include "app/bot/services/day_counter.h"
#include "app/bot/services/diag.h"
#include "app/bot/services/event_log.h"
#include "app/bot/services/habits.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/state_dump.h"
#include "app/bot/upkeep/rewards/coupon.h"
#include "app/bot/upkeep/server_start.h"
#include "app/bot/upkeep/tavern/beer_cost.h"
#include "app/config/files.h"
#include "app/platform/notifications.h"
#include "app/records/analytics.h"
#include "app/records/battle_history.h"
#include "app/records/journal.h"
#include "app/records/store.h"
#include "core/base/clock.h"
#include "core/base/response.h"
#include "core/gamestate/game_state.h"
#include "testing/fake_clock.h"

namespace {

namespace fs = std::filesystem;
namespace store = korva_sf_lib::store;
namespace bot = korva_sf_lib::bot;
namespace config = korva_sf_lib::config;

// The standard library's hash, which is not built with the sanitizers: files of a megabyte are hashed
// several times a round.
std::string hash_of(std::string_view bytes) {
  return fmt::format("{:016x}", std::hash<std::string_view>{}(bytes));
}

// One line per write(2): the parent reads them from a pipe, and a kill never leaves half a line buffered.
void say(const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(1, rest.data(), rest.size());
    if (n <= 0) std::_Exit(3);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The file an append is under way to, and whether the same operation replaced it (cut or halved it).
struct AppendWatch {
  std::string path;
  bool replaced = false;
};
AppendWatch g_watch;

void announce_replacement(const fs::path& temp) {
  const auto fresh = store::read_file(temp);
  std::string target = temp.string();
  target.resize(target.size() - 4);  // "<name>.tmp"
  const auto old = store::read_file(target);
  const bool had = old.status != store::ReadStatus::Missing;
  if (target == g_watch.path) g_watch.replaced = true;
  say(fmt::format("W {} {} {} {} {}\n", target, hash_of(fresh.bytes), fresh.bytes.size(),
                  had ? hash_of(old.bytes) : "missing", old.bytes.size()));
}

std::uintmax_t size_of(const fs::path& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

// Runs an operation that appends to `path` and announces the appended bytes once it has returned.
template <class F>
void appending(const std::optional<fs::path>& path, F&& op) {
  if (!path) {
    op();
    return;
  }
  say(fmt::format("A {}\n", path->string()));
  g_watch = {path->string(), false};
  const std::uintmax_t start = size_of(*path);
  op();
  const std::uintmax_t end = size_of(*path);
  const bool replaced = g_watch.replaced;
  g_watch = {};
  if (replaced || end <= start) return;  // cut or halved: the replacement was announced
  std::string bytes(end - start, '\0');
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(start));
  ::close(fd);
  if (n != static_cast<ssize_t>(bytes.size())) return;
  say(fmt::format("D {} {} {} {}\n", path->string(), start, end, hash_of(bytes)));
}

// The journal beside a store's file.
std::optional<fs::path> journal_of(const std::optional<fs::path>& file) {
  if (!file) return std::nullopt;
  return store::Journal::journal_of(*file);
}

struct Keys {
  std::string server_url;
  std::string character;
  std::string key;  // server URL '|' name
};

std::string old_settings_text(std::uint32_t round) {
  config::BotConfig c = config::BotConfig::defaults();
  c.config_version = 9;  // migrated and written back by the loader
  c.min_mushrooms = 100 + round % 1000;
  std::string text;
  c.to_json_pretty(text);
  return text;
}

// The Legendary Dungeon calculator learns as the module has it learn: the room before a monster fight or an
// escape and the room after it, each read from a game answer into the character's game state.
class LdSamples {
 public:
  explicit LdSamples(const korva_testing::FakeClock& clock) : clock_(clock) {
    std::string save;
    for (int i = 0; i < 45; ++i)
      save += (i ? "/" : "") + std::to_string(i == 1 ? 99 : i == 3 ? 10 : (i == 18 || i == 20) ? 1 : 0);
    auto state = korva_sf_core::gamestate::GameState::create(
        answer("sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + save +
               "&ownplayername:Hero&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0"));
    if (!state) fail("login answer", state.error().to_string());
    state_ = std::move(*state);
  }

  // Odd rounds escape, even rounds fight; floors walk through every band.
  void learn_one(const Keys& k, std::uint32_t r, const config::BotConfig& settings) {
    namespace ld = bot::legendary_dungeon;
    const bool fight = r % 2 == 0;
    const std::int64_t hp = 1000 - r % 7 * 50;
    const std::int64_t floor = r % 110 + 1;
    apply(room(10, hp, floor, r));
    const auto before = ld::pre_fight_snapshot(k.key, status(), settings);
    if (!before) fail("room before the fight", "no run in the status");
    // A fight costs health; an escape is clean every fourth round and costs health otherwise.
    const std::int64_t loss = fight ? 40 + r % 200 : (r % 4 == 1 ? 0 : 60 + r % 150);
    apply(room(fight ? 100 : 10, hp - loss, floor + (fight ? 0 : 1), r));
    ld::learn(*before, status(), fight);
  }

 private:
  [[noreturn]] static void fail(std::string_view what, const std::string& why) {
    std::fprintf(stderr, "store_crash_writer: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
                 why.c_str());
    std::_Exit(4);
  }

  korva_sf_core::Response answer(std::string text) const {
    auto parsed = korva_sf_core::Response::parse(std::move(text), clock_.local());
    if (!parsed) fail("answer", parsed.error().to_string());
    return std::move(*parsed);
  }

  void apply(std::string text) {
    if (auto applied = state_.update(answer(std::move(text))); !applied)
      fail("room answer", applied.error().to_string());
  }

  korva_sf_core::gamestate::LegendaryDungeonStatus status() const {
    return state_.legendary_dungeon.status(clock_.local());
  }

  // The event's times around now and a monster in an ordinary room at `stage`.
  std::string room(std::int64_t stage, std::int64_t hp, std::int64_t floor, std::uint32_t r) const {
    const std::int64_t now =
        std::chrono::floor<std::chrono::seconds>(clock_.utc()).time_since_epoch().count();
    std::vector<std::int64_t> n(48, 0);
    n[2] = hp;
    n[3] = hp;
    n[4] = 1000;
    n[15] = stage;
    n[17] = floor;
    n[18] = floor;
    n[19] = 1;                                       // an ordinary room
    n[22] = -static_cast<std::int64_t>(r % 90 + 1);  // its monster
    n[39] = 2;
    std::string text =
        fmt::format("iadungeontime:8/{}/{}/{}&iadungeon:", now - 2 * 86400, now + 2 * 86400, now + 3 * 86400);
    for (std::size_t i = 0; i < n.size(); ++i)
      text += fmt::format("{}{}", i ? "/" : "", n[i]);
    return text;
  }

  const korva_testing::FakeClock& clock_;
  korva_sf_core::gamestate::GameState state_;
};

// Names for the Hall-of-Fame list: enough that the file passes `max_mb` MiB with each call and is halved
// every time. Long ones, so that a round stays cheap; most letters take two bytes, so that the halving
// meets the inside of a character.
std::vector<std::string> hof_names(std::uint32_t r, std::uintmax_t file_size, std::uint32_t max_mb) {
  static const std::string kLetters = [] {
    std::string s;
    for (int i = 0; i < 4; ++i)
      s += "\u00d6rj\u00e4n\u00f6\u00fc\u00df\u00e9\u00e8\u00e0\u00f8\u00e5\u00e6\u00f1";
    return s;
  }();
  const std::uintmax_t goal = std::uintmax_t{max_mb} * 1048576 + 65536;
  const std::string prefix = std::to_string(r) + "x";
  std::uintmax_t bytes = 0;
  std::vector<std::string> names;
  for (std::uint32_t i = 0; file_size + bytes < goal || names.empty(); ++i) {
    std::string& name = names.emplace_back(prefix);
    name += std::to_string(i);
    name += kLetters;
    bytes += name.size() + 1;
  }
  return names;
}

// The stores, each written through its own code. `clock` moves an hour a round, so that every store with
// a rate limit of its own writes each time.
void write_round(const Keys& k, std::uint32_t r, korva_testing::FakeClock& clock,
                 const korva_sf_lib::notifications::Notifier& notifier, LdSamples& ld) {
  namespace gs = korva_sf_core::gamestate;
  const config::BotConfig settings = config::BotConfig::defaults();

  // Settings: the controller's file in an older version, then the loader's migrated write-back.
  if (auto path = config::character_config_path(k.server_url, k.character)) {
    store::write_atomic(*path, old_settings_text(r));
    (void)config::load_character_config(k.server_url, k.character);
  }

  korva_sf_lib::analytics::AnalyticsData data = korva_sf_lib::analytics::load(k.server_url, k.character);
  data.quests_completed = r;
  data.total_xp_gained += 17;
  korva_sf_lib::analytics::save(data, k.server_url, k.character);

  korva_sf_lib::battle_history::BattleRecord record;
  record.id = r;
  record.timestamp = clock.utc();
  record.source = "Fight";
  record.enemy_name = fmt::format("Enemy{}", r);
  record.won = r % 2 == 0;
  korva_sf_lib::battle_history::push_pending(k.key, record);
  appending(journal_of(korva_sf_lib::battle_history::file_path(k.server_url, k.character)),
            [&] { korva_sf_lib::battle_history::flush_pending(k.server_url, k.character, k.character); });

  appending(korva_sf_lib::notifications::log_path(), [&] {
    korva_sf_lib::notifications::notify(notifier, {}, fmt::format("Title {}", r),
                                        fmt::format("round {} of the notifications log", r), false);
  });

  appending(journal_of(bot::arena_odds::book_path(k.key)), [&] {
    bot::arena_odds::record_fight(k.key, fmt::format("Opponent{}", r % 13), r % 3 == 0, r % 2 == 0, 5);
  });
  appending(journal_of(bot::arena_odds::calibration_path(k.key)), [&] {
    bot::arena_odds::record_calibration_sample(k.key, r % 2 == 0, std::nullopt, 0.25 + (r % 50) / 100.0);
  });

  bot::scrapbook_cache::access(
      k.key,
      [&](bot::scrapbook_cache::ScrapbookCache& cache) {
        bot::scrapbook_cache::upsert_player(
            cache, fmt::format("Player{}", r % 97), 100, {}, 1000 + r % 97, 500, std::nullopt,
            std::chrono::floor<std::chrono::seconds>(clock.utc()).time_since_epoch().count());
      },
      clock);
  appending(journal_of(bot::scrapbook_cache::pool_path(k.key)),
            [&] { bot::scrapbook_cache::save_pool(k.key, clock); });

  bot::mushroom_budget::record_cycle(k.key, 5000 - r % 100, settings, clock);

  std::vector<bot::models::dungeon_run::Choice> rows(r % 40 + 1);
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i].floor = static_cast<std::uint32_t>(i + r);
  appending(journal_of(bot::models::dungeon_run::ledger_path(k.key)),
            [&] { bot::models::dungeon_run::append(k.key, rows); });
  // A door pick and a run's end: the changes a journal holds.
  appending(journal_of(bot::models::dungeon_run::ledger_path(k.key)), [&] {
    auto picked = bot::models::dungeon_run::load(k.key);
    bot::models::dungeon_run::record_pick(picked, rows.front());
    bot::models::dungeon_run::append(k.key, picked);
    bot::models::dungeon_run::close_run(k.key, r % 2 == 0);
  });

  for (int i = 0; i < 500; ++i)
    bot::diag::tally("crash_writer", r % 2 ? "won" : "lost");
  // Some records each round, so that the journal is folded now and then.
  appending(journal_of(bot::habits::file_path()), [&] {
    for (int i = 0; i < 200; ++i)
      bot::habits::update(k.server_url, k.character, fmt::format("Module{}", (r * 7 + i) % 23 % (r % 5 + 1)),
                          static_cast<std::uint64_t>(i % 2), clock);
  });

  bot::day_counter::bump("crash_writer", k.key, 1, clock);
  bot::beer_cost::record(k.key, r % 2 == 0, clock);
  bot::belt_beer::record(fmt::format("{}#{}", k.key, r));
  if (r % 2)
    bot::world_boss_latch::set(k.key);
  else
    bot::world_boss_latch::clear(k.key);
  appending(journal_of(bot::pets::memo_path()), [&] {
    for (std::uint32_t pet = 0; pet < 3; ++pet)
      bot::pets::mark_maxed(k.key, (r * 3 + pet) % 100, clock);
  });
  bot::server_start::AlbumPush::store(k.key, r, r % 100);
  bot::guild::GuildFightMemo::load_once(1'700'000'000);
  appending(journal_of(bot::guild::GuildFightMemo::path()), [&] {
    bot::guild::GuildFightMemo::first_seen(fmt::format("{}|fight|{}", k.key, r), 1'700'000'000);
    bot::guild::GuildFightMemo::remember_joined(fmt::format("{}|fight|{}", k.key, r), 1'700'000'000 + r);
    bot::guild::GuildFightMemo::save();
  });

  ld.learn_one(k, r, settings);

  const auto traces = bot::legendary_dungeon::traces_dir();
  bot::legendary_dungeon::LdTraceRecord trace;
  trace.at = store::format_rfc3339(clock.utc());
  trace.cmd = fmt::format("Round{}", r);
  trace.raw = std::string(r % 3000, 'x');  // some lines span pages
  appending(
      traces ? std::optional<fs::path>(*traces / (bot::legendary_dungeon::trace_pseudonym(k.key) + ".ndjson"))
             : std::nullopt,
      [&] { bot::legendary_dungeon::write_trace(k.key, trace); });

  appending(bot::coupon::redeemed_coupons_path(k.key),
            [&] { bot::coupon::remember_redeemed(k.key, fmt::format("CODE{}", r)); });

  gs::GameState state;
  state.specials.events.insert(r % 2 ? gs::Event::ExceptionalXPEvent : gs::Event::GloriousGoldGalore);
  appending(bot::event_log::log_path(), [&] { bot::event_log::record(state, k.server_url, clock); });

  if (auto dumps = store::data_path("state-dump"))
    bot::zustand_dump::dump_if_due(*dumps, state, k.key, clock);

  appending(store::data_path("logs/crashes.log"),
            [&] { bot::engine::note_crash(clock, "crash_writer", fmt::format("round {}", r)); });

  config::BotConfig hof = settings;
  hof.hof_names_storage = config::HofNamesStorage::File;
  hof.hof_names_max_mb = 1;
  if (const auto list = bot::scrapbook::hof_names_path(k.key)) {
    const auto names = hof_names(r, size_of(*list), hof.hof_names_max_mb);
    appending(list, [&] { bot::scrapbook::record_hof_names(k.key, hof, names, clock); });
  }

  clock.advance(std::chrono::hours(1));
}

// Every store file, judged by its own reader. Appended logs are judged by the test from the announced
// ranges; here only the files that are read back as one record.
int verify(const Keys& k) {
  int checked = 0;
  auto check = [&](const std::optional<fs::path>& path, auto reads) {
    if (!path) return;
    auto file = store::read_file(*path);
    if (file.status == store::ReadStatus::Missing) return;
    ++checked;
    if (file.status != store::ReadStatus::Ok || !reads(file.bytes))
      say(fmt::format("unreadable {}\n", path->string()));
  };
  check(config::character_config_path(k.server_url, k.character),
        [](const std::string& b) { return bool(config::parse_config(b)); });
  check(korva_sf_lib::analytics::file_path(k.server_url, k.character),
        [](const std::string& b) { return bool(korva_sf_lib::analytics::decode(b)); });
  check(korva_sf_lib::battle_history::file_path(k.server_url, k.character),
        [](const std::string& b) { return bool(korva_sf_lib::battle_history::decode_records(b)); });
  check(bot::arena_odds::book_path(k.key),
        [](const std::string& b) { return bot::arena_odds::decode_book(b).has_value(); });
  // A journal is a journal (a torn last line at most), and every record it holds reads with its store's
  // reader, as a restarted node reads file and journal together.
  auto check_journal = [&](const std::optional<fs::path>& file, auto records_read) {
    if (!file || !fs::exists(store::Journal::journal_of(*file))) return;
    ++checked;
    const auto read = store::Journal(store::Kind::Record, *file).peek();
    if (read.not_now || read.dropped > 1 || !records_read(read.records.size()))
      say(fmt::format("unreadable {}\n", store::Journal::journal_of(*file).string()));
  };
  check_journal(korva_sf_lib::battle_history::file_path(k.server_url, k.character), [&](std::size_t n) {
    return n == 0 || !korva_sf_lib::battle_history::load_file(k.server_url, k.character).empty();
  });
  check_journal(bot::arena_odds::book_path(k.key),
                [&](std::size_t n) { return n == 0 || !bot::arena_odds::stored_book(k.key).gegner.empty(); });
  check_journal(bot::arena_odds::calibration_path(k.key),
                [&](std::size_t n) { return n == 0 || !bot::arena_odds::stored_calibration(k.key).empty(); });
  check_journal(bot::habits::file_path(), [&](std::size_t) { return true; });
  check_journal(bot::scrapbook_cache::pool_path(k.key), [&](std::size_t n) {
    return n == 0 || bot::scrapbook_cache::stored_pool(k.key, 0).has_value();
  });
  check_journal(bot::models::dungeon_run::ledger_path(k.key),
                [&](std::size_t n) { return n == 0 || !bot::models::dungeon_run::stored(k.key).empty(); });
  check_journal(bot::pets::memo_path(), [&](std::size_t n) { return n == 0 || bot::pets::stored_memo(); });
  check_journal(bot::guild::GuildFightMemo::path(),
                [&](std::size_t n) { return n == 0 || !bot::guild::GuildFightMemo::stored_text().empty(); });
  check(bot::guild::GuildFightMemo::path(), [](const std::string& b) {
    return !store::invalid_utf8_at(b) &&
           bot::guild::parse_memo(b, std::numeric_limits<std::int64_t>::min()).first_seen.size() ==
               static_cast<std::size_t>(std::count(b.begin(), b.end(), '\n'));
  });
  check(bot::pets::memo_path(), [](const std::string& b) { return bool(bot::pets::Merker::from_json(b)); });
  check(bot::arena_odds::calibration_path(k.key),
        [](const std::string& b) { return bot::arena_odds::decode_samples(b).has_value(); });
  check(bot::scrapbook_cache::pool_path(k.key),
        [](const std::string& b) { return bot::scrapbook_cache::decode_pool(b, 0).header_ok; });
  check(bot::mushroom_budget::ledger_path(k.key),
        [](const std::string& b) { return bot::mushroom_budget::parse_ledger(b).has_value(); });
  check(bot::models::dungeon_run::ledger_path(k.key),
        [](const std::string& b) { return bot::models::dungeon_run::decode_ledger(b).has_value(); });
  check(bot::diag::tally_path(), [](const std::string& b) { return bot::diag::parse_tally(b).has_value(); });
  check(bot::habits::file_path(),
        [](const std::string& b) { return bot::habits::parse_habits(b).has_value(); });
  check(bot::day_counter::path(),
        [](const std::string& b) { return bot::day_counter::parse(b).has_value(); });
  check(bot::server_start::album_push_path(k.key),
        [](const std::string& b) { return bot::server_start::decode_album_push(b).has_value(); });
  check(bot::legendary_dungeon::rechner_path(),
        [](const std::string& b) { return bool(bot::legendary_dungeon::Gelernt::from_json(b)); });
  // Nothing in the node reads the Hall-of-Fame list: it must be names, one a line, and halved in time
  // (past its limit by one call's names at most, when a kill came between the append and the halving).
  check(bot::scrapbook::hof_names_path(k.key), [](const std::string& b) {
    return b.size() <= 2 * 1048576 + 65536 && b.find('\0') == std::string::npos &&
           b.find("\n\n") == std::string::npos;
  });
  say(fmt::format("verified {}\n", checked));
  return 0;
}

// One life of the writer: a fresh process (forked, so it starts with no store loaded) writing round after
// round from `first` until it is killed. Bounded, should nobody kill it.
[[noreturn]] void live(const Keys& k, std::uint32_t first) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  say(fmt::format("P {}\n", ::getpid()));
  store::set_write_hook_for_tests(&announce_replacement);
  korva_testing::FakeClock clock(korva_sf_core::clock::UtcTime(std::chrono::hours(24 * 20000 + first)));
  korva_sf_lib::notifications::Notifier::Options options;
  options.clock = &clock;
  options.spawn = nullptr;
  const korva_sf_lib::notifications::Notifier notifier(options);
  LdSamples ld(clock);
  for (std::uint32_t r = first; r < first + 100'000; ++r) {
    say(fmt::format("R {}\n", r));
    write_round(k, r, clock, notifier, ld);
  }
  std::_Exit(0);
}

namespace analytics = korva_sf_lib::analytics;

// The clearing thread's own flushes of the record are held slow: a save of the running bot falls inside.
thread_local bool t_clearing = false;
int slow_clear_flush(store::Call call, const fs::path&) {
  if (call == store::Call::Fsync && t_clearing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return 0;
}

// One life of a running bot's record and the controller's clears of it, from generation `first` on, until it
// is killed. The bot thread takes up a clear that landed at the start of each cycle (`cycle`) and only then
// reads the generation for its next sample, so that a sample of an earlier generation is one gathered
// before the clear was asked for.
[[noreturn]] void clears_life(const Keys& k, std::uint32_t first) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  say(fmt::format("P {}\n", ::getpid()));
  store::set_call_fault_hook_for_tests(&slow_clear_flush);
  // Each life's samples lie after those in the file, so that its first ones are stored.
  auto start = korva_sf_core::clock::UtcTime(std::chrono::hours(24 * 11000));
  if (const auto before = analytics::load(k.server_url, k.character); !before.snapshots.empty())
    start = std::max(start, before.snapshots.back().timestamp + std::chrono::hours(1));
  korva_testing::FakeClock clock(start);
  analytics::RunRecorder run(k.server_url, k.character, clock);
  run.start();
  std::atomic<std::uint32_t> generation{first};
  std::thread clearing([&] {
    std::mt19937 rng(first);
    for (std::uint32_t g = first + 1; g < first + 100'000; ++g) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
      generation.store(g);
      t_clearing = true;
      const store::Written cleared = analytics::clear(k.server_url, k.character);
      t_clearing = false;
      // The acknowledgement, once the clear answered ok.
      say(cleared ? fmt::format("C {}\n", g) : fmt::format("F {} {}\n", g, cleared.error().to_string()));
    }
    std::_Exit(0);
  });
  for (;;) {
    run.cycle(nullptr, {{analytics::Outcome::QuestFinished, 1}});
    analytics::StatSnapshot s;
    s.timestamp = clock.utc();
    s.level = 10;
    s.honor = generation.load();
    run.sample(s);
    clock.advance(analytics::RunRecorder::kSavePeriod);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

// One life of a running bot whose every cycle's sample and quest are saved (and folded as due), until it is
// killed.
[[noreturn]] void samples_life(const Keys& k, std::uint32_t) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  say(fmt::format("P {}\n", ::getpid()));
  auto start = korva_sf_core::clock::UtcTime(std::chrono::hours(24 * 11000));
  const auto before = analytics::load(k.server_url, k.character);
  std::uint32_t number = 0;
  if (!before.snapshots.empty()) {
    start = std::max(start, before.snapshots.back().timestamp + std::chrono::hours(1));
    number = before.snapshots.back().honor;
  }
  std::uint64_t quests = before.quests_completed;
  korva_testing::FakeClock clock(start);
  analytics::RunRecorder run(k.server_url, k.character, clock);
  run.start();
  for (;;) {
    analytics::StatSnapshot s;
    s.timestamp = clock.utc();
    s.level = 10;
    s.honor = ++number;
    run.sample(s);
    clock.advance(analytics::RunRecorder::kSavePeriod);
    run.cycle(nullptr, {{analytics::Outcome::QuestFinished, 1}});
    ++quests;
    if (run.all_written()) say(fmt::format("K {} {}\n", number, quests));
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
}

// The record as a restarted node's view reads it: its quests, its newest sample's number, its count and
// whether the samples of its last day are numbered one after the other.
int read_record(const Keys& k) {
  const auto record = analytics::load_for_view(k.server_url, k.character);
  if (!record) {
    say(fmt::format("unreadable {}\n", record.error()));
    return 0;
  }
  const auto& list = record->snapshots;
  std::string verdict = "ok";
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (list[i].honor <= list[i - 1].honor || list[i].timestamp <= list[i - 1].timestamp)
      verdict = "disorder";
    if (verdict == "ok" && list[i - 1].timestamp >= list.back().timestamp - std::chrono::hours(23) &&
        list[i].honor != list[i - 1].honor + 1)
      verdict = "gap";
  }
  say(fmt::format("record {} {} {} {}\n", record->quests_completed, list.empty() ? 0 : list.back().honor,
                  list.size(), verdict));
  return 0;
}

// The analytics file as a restarted node's bot and views take it up: through the store's own reader.
int read_analytics(const Keys& k) {
  const auto path = analytics::file_path(k.server_url, k.character);
  if (!path) return 2;
  const auto file = store::read_file(*path);
  if (file.status == store::ReadStatus::Ok && !analytics::decode(file.bytes)) {
    say(fmt::format("unreadable {}: {}\n", path->string(), analytics::decode(file.bytes).error()));
    return 0;
  }
  const auto record = analytics::load_for_view(k.server_url, k.character);
  if (!record) {
    say(fmt::format("unreadable {}\n", record.error()));
    return 0;
  }
  std::optional<std::uint32_t> low, high;
  for (const auto& s : record->snapshots) {
    low = std::min(low.value_or(s.honor), s.honor);
    high = std::max(high.value_or(s.honor), s.honor);
  }
  auto shown = [](const std::optional<std::uint32_t>& g) {
    return g ? std::to_string(*g) : std::string("-");
  };
  say(fmt::format("samples {} {} {}\n", record->snapshots.size(), shown(low), shown(high)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread would read the time zone for itself.
  korva_sf_core::clock::read_time_zone();
  if (argc < 4) {
    std::fprintf(
        stderr,
        "usage: store_crash_writer serve|verify|clears|samples|record|analytics <server_url> <character>\n");
    return 2;
  }
  const std::string mode = argv[1];
  Keys k{argv[2], argv[3], std::string(argv[2]) + "|" + argv[3]};
  if (mode == "verify") return verify(k);
  if (mode == "analytics") return read_analytics(k);
  if (mode == "record") return read_record(k);
  if (mode != "serve" && mode != "clears" && mode != "samples") return 2;
  const auto life = mode == "serve" ? &live : mode == "clears" ? &clears_life : &samples_life;
  // "life <first round>" on standard input starts one life; "E <status>" follows its end.
  char line[256];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    unsigned long first = 0;
    if (std::sscanf(line, "life %lu", &first) != 1) break;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return 3;
    if (pid == 0) life(k, static_cast<std::uint32_t>(first));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    say(fmt::format("E {}\n", WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status)));
  }
  return 0;
}
