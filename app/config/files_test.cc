/*
 * Checks where the settings files are looked for and what loading does to them, using real files
 * in a temporary directory. The data directory is steered through XDG_CONFIG_HOME and HOME, which
 * a scoped helper sets and later restores. The loading tests write a text, load it, then compare
 * the returned record and, where it matters, the log and the bytes left on disk.
 */
#include "app/config/files.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::config {
namespace {

namespace fs = std::filesystem;
using korva_testing::LogCapture;
using korva_testing::TempDir;

// Sets or unsets an environment variable for the scope and restores it after.
class EnvVar {
 public:
  // The old value is copied before the change, because the pointer from getenv may not survive a
  // setenv or unsetenv of the same name.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  // Empty when the variable was not set at all, in which case the destructor unsets it again.
  std::optional<std::string> old_;
};

TEST(SettingsFiles, Paths) {
  {
    EnvVar xdg("XDG_CONFIG_HOME", "/cfg");
    // The '/', '.' and ':' of the URL each become '_', giving "s12_w_x_8", then '_' and the name
    // follow.
    EXPECT_EQ(character_config_path("s12/w.x:8", "Hero7"),
              fs::path("/cfg/korva-sf/characters/s12_w_x_8_Hero7.json"));
    EXPECT_EQ(global_config_path(), fs::path("/cfg/korva-sf/bot_config.json"));
    // The explicit length 3 keeps the NUL inside the view; built from the bare literal, it would
    // end after "a".
    for (std::string_view bad : {std::string_view("a/b"), std::string_view("."), std::string_view(".."),
                                 std::string_view("a\0b", 3)}) {
      EXPECT_EQ(character_config_path("s1", bad), std::nullopt) << bad;
    }
    // Only "." and ".." are refused as dot names. Three dots pass and, with the dot of ".json",
    // give four in a row.
    EXPECT_EQ(character_config_path("s1", "...")->filename(), "s1_....json");
  }
  {
    // A relative XDG_CONFIG_HOME is ignored, and the path falls back to ".config" under HOME.
    EnvVar xdg("XDG_CONFIG_HOME", "relative/cfg");
    EnvVar home("HOME", "/home/u");
    EXPECT_EQ(global_config_path(), fs::path("/home/u/.config/korva-sf/bot_config.json"));
  }
  {
    EnvVar xdg("XDG_CONFIG_HOME", "");
    EnvVar home("HOME", nullptr);
    // With HOME unset, the expected base is the home directory in the user's password entry.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(global_config_path(), fs::path(pw->pw_dir) / ".config/korva-sf/bot_config.json");
  }
}

class SettingsLoading : public ::testing::Test {
 protected:
  fs::path character_file() const { return *character_config_path("s1.example.net", "Hero"); }
  std::string read(const fs::path& p) const { return korva_testing::read_file(p); }
  void write(const fs::path& p, std::string_view text) const {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  // Must stay declared before xdg_, whose initializer reads its path. Destruction runs in reverse,
  // so the variable is restored before the directory object goes.
  TempDir dir_;
  EnvVar xdg_{"XDG_CONFIG_HOME", dir_.path().c_str()};
};

TEST_F(SettingsLoading, OldFileIsMigratedAndWrittenBack) {
  // The object and the array form, both without a version, are taken as version 0 and migrated to
  // 10.
  for (std::string_view text : {"{}", " [ ]\n"}) {
    write(character_file(), text);
    LogCapture logs;
    auto loaded = load_character_config("s1.example.net", "Hero");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->config_version, 10u);
    EXPECT_EQ(logs.messages("korva_sf_lib::config").back(), "Config migrated from v0 to v10");
    const std::string back = read(character_file());
    EXPECT_TRUE(back.starts_with("{\n  \"config_version\": 10,\n"));
    auto reread = parse_config(back);
    ASSERT_TRUE(reread);
    EXPECT_EQ(*reread, *loaded);
  }
}

TEST_F(SettingsLoading, CurrentFileIsReturnedAsReadAndLeftAlone) {
  // Version 11 is above the 10 that migration leads to, so nothing is migrated or written back.
  // The unknown key therefore survives in the file, although the record has no place for it.
  const std::string text = R"({"config_version": 11, "auto_quest": false, "unknown": [1]})";
  write(character_file(), text);
  auto loaded = load_character_config("s1.example.net", "Hero");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->config_version, 11u);
  EXPECT_FALSE(loaded->auto_quest);
  EXPECT_EQ(read(character_file()), text);
}

TEST_F(SettingsLoading, UnusableFilesCountAsMissing) {
  EXPECT_EQ(load_character_config("s1.example.net", "Hero"), std::nullopt);
  EXPECT_EQ(load_global_config(), BotConfig::defaults());
  // In turn: trailing text, a byte order mark, a byte that is not UTF-8 within a string, no text,
  // a value that is no record, and a number where a bool belongs.
  for (std::string_view text : {std::string_view("{} x"), std::string_view("\xEF\xBB\xBF{}"),
                                std::string_view("{\"ss_guild_name\": \"\xFF\"}"), std::string_view(""),
                                std::string_view("null"), std::string_view("{\"auto_quest\": 1}")}) {
    write(character_file(), text);
    write(*global_config_path(), text);
    LogCapture logs;
    EXPECT_EQ(load_character_config("s1.example.net", "Hero"), std::nullopt);
    EXPECT_EQ(load_global_config(), BotConfig::defaults());
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(read(character_file()), text);  // never overwritten
  }
  // The '/' in the name means there is no path at all, so no file is opened.
  EXPECT_EQ(load_character_config("s1.example.net", "../Hero"), std::nullopt);
}

TEST_F(SettingsLoading, GlobalFileIsMigratedToo) {
  write(*global_config_path(), R"({"min_mushrooms": 0})");
  const BotConfig loaded = load_global_config();
  // Migration raised the stored 0 to 25.
  EXPECT_EQ(loaded.min_mushrooms, 25u);
  EXPECT_EQ(parse_config(read(*global_config_path())).value(), loaded);
}

TEST_F(SettingsLoading, UnwritableFileStillGivesTheMigratedRecordEachTime) {
  write(character_file(), R"({"config_version": 3, "world_boss_auto_upgrade": true})");
  // The write-back goes through a temporary file beside the target; a directory in its place makes it fail.
  fs::create_directories(character_file().string() + ".tmp");
  // The second pass shows that the failed write left version 3 in place: the load migrates again
  // and warns once more.
  for (int i = 0; i < 2; ++i) {
    LogCapture logs;
    auto loaded = load_character_config("s1.example.net", "Hero");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->config_version, 10u);
    EXPECT_TRUE(loaded->world_boss_auto_upgrade);
    EXPECT_EQ(logs.messages("korva_sf_lib::config", korva_sf_core::log::Level::Warn).size(), 1u);
    EXPECT_EQ(read(character_file()), R"({"config_version": 3, "world_boss_auto_upgrade": true})");
  }
}

}  // namespace
}  // namespace korva_sf_lib::config
