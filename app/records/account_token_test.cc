// The account token: environment first, then "auth.json", each trimmed.
#include "app/records/account_token.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "testing/temp_dir.h"

namespace korva_sf_lib::account_token {
namespace {

// Points the configuration directory at a temporary one, so load() finds the test's own auth.json.
// The token variable is removed afterwards, as a value left set would win over the file in the
// next test.
class AccountTokenTest : public ::testing::Test {
 protected:
  AccountTokenTest() { ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1); }
  ~AccountTokenTest() override { ::unsetenv("KVR_ACCOUNT_TOKEN"); }
  korva_testing::TempDir home;
};

TEST_F(AccountTokenTest, EnvironmentThenFileEachTrimmed) {
  struct Case {
    // An absent `env` or `file` means an unset variable or no file, which differs from an empty
    // one.
    const char* what;
    std::optional<std::string> env;
    std::optional<std::string> file;
    std::optional<std::string> token;
  };
  // 0xff occurs nowhere in UTF-8, and 0xc3 needs a continuation byte after it, which "o" is not.
  const Case cases[] = {
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt},
      {"environment wins", " env-tok\t", "file-tok", "env-tok"},
      {"blank environment falls back", "   ", "file-tok", "file-tok"},
      {"empty environment falls back", "", "file-tok", "file-tok"},
      {"invalid UTF-8 environment falls back", "to\xff", "file-tok", "file-tok"},
      {"a trailing line break in the file", std::nullopt, "tok\n", "tok"},
      {"a file of one line break is no token", std::nullopt, "\n", std::nullopt},
      {"an empty file", std::nullopt, "", std::nullopt},
      {"a file that is not UTF-8", std::nullopt, "t\xc3ok", std::nullopt},
      {"an inner line break stays (the exchange refuses it)", std::nullopt, "a\nb\n", "a\nb"},
      {"not parsed as JSON", std::nullopt, "{\"token\":\"x\"}", "{\"token\":\"x\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.env) {
      ::setenv("KVR_ACCOUNT_TOKEN", c.env->c_str(), 1);
    } else {
      ::unsetenv("KVR_ACCOUNT_TOKEN");
    }
    // Clears what the previous row wrote; removing a file that does not exist is no error.
    std::filesystem::remove(home / "korva-sf/auth.json");
    if (c.file) home.write("korva-sf/auth.json", *c.file);
    EXPECT_EQ(load(), c.token);
  }
}

TEST_F(AccountTokenTest, ReadAfreshOnEveryCall) {
  ::unsetenv("KVR_ACCOUNT_TOKEN");
  // The path is given even though no file has been written yet.
  EXPECT_EQ(auth_file_path(), home / "korva-sf/auth.json");
  home.write("korva-sf/auth.json", "one");
  EXPECT_EQ(load(), "one");
  home.write("korva-sf/auth.json", "two");
  EXPECT_EQ(load(), "two");
  ::setenv("KVR_ACCOUNT_TOKEN", "three", 1);
  // The file still holds "two", so this also shows the environment winning over it.
  EXPECT_EQ(load(), "three");
}

}  // namespace
}  // namespace korva_sf_lib::account_token
