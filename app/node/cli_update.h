// The update check and the verified self-update. The maker publishes a manifest naming the newest version
// and, per build, where to download it and its minisign signature; the node checks it in the background
// and tells the operator on standard error, and `korva-node --update [--dry-run]` downloads, verifies
// (Ed25519 over the BLAKE2b-512 digest, with the built-in key) and installs a newer build.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "app/platform/version.h"

namespace korva_sf_lib::cli_update {

inline constexpr std::string_view kVersion = node::kVersion;
inline constexpr std::string_view kProgram = "korva-node";

struct Entry {
  std::string signature;
  std::string url;
};

struct Manifest {
  std::string version;
  std::map<std::string, Entry> binaries;
};

struct UpToDate {
  std::string version;
};
struct Available {
  std::string version;
  std::string platform;
};
struct NoBuild {
  std::string version;
  std::string platform;
};
using UpdateCheck = std::variant<UpToDate, Available, NoBuild>;

// Where and how the update talks to the maker. The defaults are build settings; tests replace them.
struct UpdateEnv {
  std::string manifest_url;             // empty in a build without a maker host: no check, no update
  std::string public_key;               // base64 text of the minisign public-key file
  std::optional<std::string> platform;  // e.g. "linux-arm64"; none when this target has no builds
  std::string os_name;                  // "linux"
  std::string cpu_name;                 // "aarch64", "x86_64"
  bool allow_loopback_http = false;
  std::chrono::milliseconds manifest_timeout{60'000};
  std::chrono::milliseconds download_timeout{900'000};
  std::size_t manifest_cap = 1 << 20;
  std::size_t download_cap = std::size_t{512} << 20;

  static UpdateEnv from_build();
  // Program name, '-', platform; none without a platform.
  std::optional<std::string> build_key() const;
};

tl::expected<Manifest, std::string> parse_manifest(std::string_view text);
std::vector<std::uint64_t> parse_version(std::string_view text);
UpdateCheck check_manifest(const Manifest& manifest, std::string_view running, std::string_view build_key);

// One round of the background check: the line to print on standard error, if any.
std::optional<std::string> check_once(const UpdateEnv& env);
// The background task: check at once, then every 12 hours, until stopped.
void background_check(std::stop_token stop, const UpdateEnv& env = UpdateEnv::from_build());

tl::expected<void, std::string> verify_signature(std::string_view data, std::string_view signature,
                                                 std::string_view public_key);
tl::expected<void, std::string> verify_signature(std::string_view data, std::string_view signature);
// Writes `<name>.new` beside the binary, keeps the running binary as `<name>.old` and renames the new one
// over it; gives the path of the kept previous binary.
tl::expected<std::filesystem::path, std::string> install_binary(const std::filesystem::path& binary,
                                                                std::string_view data);

// The update mode; returns the exit status after printing its one message.
int run_update_mode(const UpdateEnv& env, const std::filesystem::path& binary, bool dry_run,
                    std::ostream& out, std::ostream& err);
// From the command line: true when it holds "--update" (the mode then ran and `status` is set).
bool handle_update_flag(int argc, char** argv, int& status);

// Strict base64 (standard alphabet, canonical padding).
tl::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace korva_sf_lib::cli_update
