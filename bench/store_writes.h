// What the node writes, store by store, seen from outside: a watcher that looks at every file of the data
// directory twice a second and counts a file that grew by what it grew, one that was replaced (a new inode,
// as a rename over it makes) or cut by its whole size. Writes made and replaced again between two looks
// are missed, so the counts are a floor; the stores write at most about once a bot cycle each.
//
// And the aged week: every character's battle history, fight calibration (arena and dungeon) and arena
// odds book as after a week of play, written with the node's own encoders before it starts.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/bot/arena/arena_odds.h"
#include "app/records/battle_history.h"
#include "app/records/store.h"

namespace korva_bench {

class StoreWrites {
 public:
  explicit StoreWrites(std::filesystem::path data_dir) : dir_(std::move(data_dir)) {}
  ~StoreWrites() { stop(); }
  StoreWrites(const StoreWrites&) = delete;
  StoreWrites& operator=(const StoreWrites&) = delete;

  // Takes the first look (what is there now is not counted) and goes on looking until `stop`.
  void start() {
    look(false);
    thread_ = std::thread([this] {
      while (!stopping_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        look(true);
      }
    });
  }
  void stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    thread_.join();
    look(true);
  }
  // Bytes by store: the folder under the data directory, or the file's name for a file at its top (its
  // journal counted with it).
  std::map<std::string, std::uint64_t> bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
  }

  // One table row per store, in MB per character-hour, and the total.
  void print(double char_hours) const {
    std::uint64_t total = 0;
    for (const auto& [store, n] : bytes()) {
      total += n;
      std::printf("| written per character-hour: %s | %.4f MB |\n", store.c_str(),
                  static_cast<double>(n) / 1e6 / char_hours);
    }
    std::printf("| written per character-hour: all stores, as the watcher saw them | %.4f MB |\n",
                static_cast<double>(total) / 1e6 / char_hours);
  }

 private:
  struct Seen {
    ino_t inode = 0;
    std::uint64_t size = 0;
  };

  static std::string store_of(const std::filesystem::path& relative) {
    auto first = relative.begin();
    if (first == relative.end()) return {};
    std::string name = first->string();
    if (std::next(first) != relative.end()) return name + "/";
    for (std::string_view tail : {".journal", ".tmp"})
      if (name.size() > tail.size() && name.ends_with(tail)) name.resize(name.size() - tail.size());
    return name;
  }

  void look(bool count) {
    std::error_code ec;
    std::map<std::string, Seen> now;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // A temporary file is counted once it is renamed over its target.
      if (it->path().extension() == ".tmp") continue;
      now[it->path().string()] = Seen{st.st_ino, static_cast<std::uint64_t>(st.st_size)};
    }
    std::lock_guard lock(mu_);
    if (count)
      for (const auto& [path, seen] : now) {
        const std::string store = store_of(std::filesystem::path(path).lexically_relative(dir_));
        auto before = seen_.find(path);
        if (before == seen_.end() || before->second.inode != seen.inode || seen.size < before->second.size)
          bytes_[store] += seen.size;
        else
          bytes_[store] += seen.size - before->second.size;
      }
    seen_ = std::move(now);
  }

  std::filesystem::path dir_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Seen> seen_;
  std::map<std::string, std::uint64_t> bytes_;
};

// A week of play for every character "Hero<i>" of the server: 400 battles in its history (newest last), 500
// calibration samples in each of its two lists and an odds book of 300 opponents. Written into the data
// directory the node will use (XDG_CONFIG_HOME set in this process).
inline void age_week(int characters, const std::string& server_url) {
  namespace bh = korva_sf_lib::battle_history;
  namespace odds = korva_sf_lib::bot::arena_odds;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  for (int i = 0; i < characters; ++i) {
    const std::string name = "Hero" + std::to_string(i);
    std::vector<bh::BattleRecord> battles;
    for (int b = 0; b < 400; ++b) {
      bh::BattleRecord r;
      r.id = 1'700'000'000'000ULL + static_cast<std::uint64_t>(i) * 1000 + static_cast<std::uint64_t>(b);
      r.timestamp = now - std::chrono::seconds((400 - b) * 1500);
      r.kind = b % 7 == 0 ? bh::BattleKind::Dungeon : bh::BattleKind::Arena;
      r.source = b % 7 == 0 ? "Dungeon" : "Arena";
      r.is_player = b % 7 != 0;
      r.enemy_name = "Opponent" + std::to_string(b % 300);
      r.won = b % 3 != 0;
      r.enemy_level = static_cast<std::uint16_t>(30 + b % 5);
      r.enemy_class = "Warrior";
      r.enemy_race = "Human";
      r.enemy_portrait = korva_sf_core::gamestate::Portrait{};
      r.xp = 200;
      r.gold = 0;
      r.silver = 40;
      r.honor = r.won ? 40 : -20;
      r.mushrooms = 0;
      battles.push_back(std::move(r));
    }
    if (auto path = bh::file_path(server_url, name))
      korva_sf_lib::store::write_atomic(*path, bh::encode_records(battles));
    const std::string key = bh::cache_key(server_url, name);
    std::vector<odds::Sample> samples;
    for (int s = 0; s < 500; ++s) {
      odds::Features f;
      f.level_diff = s % 5 - 2;
      f.strength_ratio = 1.0123f + static_cast<float>(s % 17) / 100;
      f.dexterity_ratio = 0.9871f;
      f.intelligence_ratio = 1.1234f;
      f.constitution_ratio = 0.8765f;
      f.luck_ratio = 1.0432f;
      f.health_ratio = 0.9512f;
      f.armor_ratio = 1.2345f;
      f.damage_ratio = 1.0987f;
      f.our_class = 1;
      f.their_class = static_cast<std::uint8_t>(1 + s % 9);
      f.crit_ratio = 1.0056f;
      f.gladiator_diff = s % 3;
      f.rune_edge = 0.0123f;
      f.portal_diff = 0.0456f;
      samples.push_back({0.25 + static_cast<double>(s % 50) / 100, s % 3 != 0, f, odds::kSimMarker});
    }
    for (const std::string& list : {key, key + "|dungeon"})
      if (auto path = odds::calibration_path(list))
        korva_sf_lib::store::write_atomic(*path, odds::encode_samples(samples));
    odds::Buch book;
    for (int o = 0; o < 300; ++o)
      book.gegner["opponent" + std::to_string(o)] = {static_cast<std::uint32_t>(o % 4), 4};
    book.ehre[0] = {300, 12'000, 150, -3'000};
    book.ehre[1] = {500, 20'000, 250, -5'000};
    if (auto path = odds::book_path(key)) korva_sf_lib::store::write_atomic(*path, odds::encode_book(book));
  }
}

}  // namespace korva_bench
