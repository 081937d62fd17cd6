// Every process of the app tests keeps its home and configuration directory in a temporary directory of
// its own, made before the first test runs: a test that does not choose a data directory never writes
// into the real user's configuration, and nothing a test writes outlives the process. A test process
// started by another one keeps the directories its parent gave it.
#include <cstdlib>
#include <filesystem>

#include "testing/temp_dir.h"

namespace {

constexpr const char* kMarker = "KORVA_TEST_PRIVATE_HOME";

struct PrivateHome {
  korva_testing::TempDir dir;
  PrivateHome() {
    if (std::getenv(kMarker) != nullptr) return;
    ::setenv(kMarker, dir.path().c_str(), 1);
    const auto config = dir.path() / ".config";
    std::filesystem::create_directories(config);
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
};

const PrivateHome home;

}  // namespace
