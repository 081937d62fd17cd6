#include "app/node/cli_update.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>

#include "app/platform/maker.h"
#include "app/platform/web_client.h"
#include "app/records/store.h"
#include "core/base/log.h"
#include "core/session/http_client.h"

#ifndef KORVA_UPDATE_PUBLIC_KEY
#define KORVA_UPDATE_PUBLIC_KEY ""
#endif

namespace korva_sf_lib::cli_update {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kCheckInterval{43200};
constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupported = "This signature algorithm is not supported by this implementation";

std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && space(s.back()))
    s.remove_suffix(1);
  return s;
}

int b64_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes with a label, then requires text: "the {label} is not base64/text: ...".
tl::expected<std::string, std::string> decode_labelled(std::string_view label, std::string_view text) {
  auto bytes = decode_base64(trim(text));
  if (!bytes) return tl::unexpected("the " + std::string(label) + " is not base64: " + bytes.error());
  if (auto bad = store::invalid_utf8_at(*bytes))
    return tl::unexpected("the " + std::string(label) + " is not text: invalid UTF-8 at byte " +
                          std::to_string(*bad));
  return bytes;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

struct PublicKey {
  std::string key_id;  // 8 bytes
  std::string key;     // 32 bytes
};

struct Signature {
  std::string tag;  // "Ed" or "ED"
  std::string key_id;
  std::string sig;  // 64 bytes
  std::string trusted_comment;
  std::string global_sig;
};

tl::expected<PublicKey, std::string> read_public_key(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() < 2) return tl::unexpected(std::string(kInvalidEncoding));
  auto bytes = decode_base64(trim(lines[1]));
  if (!bytes || bytes->size() != 42) return tl::unexpected(std::string(kInvalidEncoding));
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D'))
    return tl::unexpected(std::string(kUnsupported));
  return PublicKey{bytes->substr(2, 8), bytes->substr(10, 32)};
}

tl::expected<Signature, std::string> read_signature(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() < 4) return tl::unexpected(std::string(kInvalidEncoding));
  auto sig = decode_base64(trim(lines[1]));
  if (!sig || sig->size() != 74) return tl::unexpected(std::string(kInvalidEncoding));
  std::string tag = sig->substr(0, 2);
  if (tag != "Ed" && tag != "ED") return tl::unexpected(std::string(kUnsupported));
  constexpr std::string_view kPrefix = "trusted comment: ";
  if (!lines[2].starts_with(kPrefix)) return tl::unexpected(std::string(kInvalidEncoding));
  auto global = decode_base64(trim(lines[3]));
  if (!global || global->size() != 64) return tl::unexpected(std::string(kInvalidEncoding));
  return Signature{tag, sig->substr(2, 8), sig->substr(10, 64), std::string(lines[2].substr(kPrefix.size())),
                   *global};
}

bool ed25519_verify(const std::string& key, std::string_view message, const std::string& sig) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1 || len != 64)
    return std::nullopt;
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string errno_text(int e) {
  return std::strerror(e);
}

bool write_all(int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_back_equal(int fd, std::string_view expected, std::string& why) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = errno_text(errno);
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) != expected.size()) {
    why = "the file holds " + std::to_string(st.st_size) + " bytes, expected " +
          std::to_string(expected.size());
    return false;
  }
  char buf[65536];
  std::size_t off = 0;
  while (off < expected.size()) {
    ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = n < 0 ? errno_text(errno) : "the file ended early";
      return false;
    }
    if (std::memcmp(buf, expected.data() + off, static_cast<std::size_t>(n)) != 0) {
      why = "the file differs from the download";
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Keeps the running binary as `old`: a hard link, or a copy where links are not possible.
bool keep_previous(const fs::path& binary, const fs::path& old, std::string& why) {
  ::unlink(old.c_str());
  if (::link(binary.c_str(), old.c_str()) == 0) return true;
  auto current = store::read_file(binary);
  if (current.status != store::ReadStatus::Ok) {
    why = "cannot read the current binary";
    return false;
  }
  int fd = ::open(old.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) {
    why = errno_text(errno);
    return false;
  }
  int err = 0;
  bool ok = write_all(fd, current.bytes, err) && ::fchmod(fd, 0755) == 0;
  if (!ok && err == 0) err = errno;
  ::close(fd);
  if (!ok) why = errno_text(err);
  return ok;
}

}  // namespace

UpdateEnv UpdateEnv::from_build() {
  UpdateEnv env;
  env.manifest_url = maker::url("/downloads/cli-update.json");
  env.public_key = KORVA_UPDATE_PUBLIC_KEY;
  env.os_name = "linux";
#if defined(__aarch64__)
  env.cpu_name = "aarch64";
#elif defined(__x86_64__)
  env.cpu_name = "x86_64";
#elif defined(__i386__)
  env.cpu_name = "x86";
#elif defined(__arm__)
  env.cpu_name = "arm";
#else
  env.cpu_name = "unknown";
#endif
#if defined(__linux__) && defined(__aarch64__)
  env.platform = "linux-arm64";
#endif
  return env;
}

std::optional<std::string> UpdateEnv::build_key() const {
  if (!platform) return std::nullopt;
  return std::string(kProgram) + "-" + *platform;
}

tl::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return tl::unexpected("invalid length " + std::to_string(text.size()));
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - pad; ++i)
    if (b64_index(text[i]) < 0) return tl::unexpected("invalid character at offset " + std::to_string(i));
  if (pad > 0) {
    // The bits that padding leaves over must be zero, or two texts would decode alike.
    int last = b64_index(text[text.size() - pad - 1]);
    if ((pad == 1 && (last & 0x3) != 0) || (pad == 2 && (last & 0xF) != 0))
      return tl::unexpected(std::string("invalid trailing bits"));
  }
  std::string out(text.size() / 4 * 3, '\0');
  if (!text.empty() &&
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) < 0)
    return tl::unexpected(std::string("invalid input"));
  out.erase(out.size() - std::min(out.size(), pad));
  return out;
}

std::vector<std::uint64_t> parse_version(std::string_view text) {
  text = trim(text);
  while (text.starts_with('v'))
    text.remove_prefix(1);
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.' && text[i] != '-' && text[i] != '+') continue;
    std::string_view part = text.substr(start, i - start);
    std::uint64_t v = 0;
    bool ok = !part.empty();
    for (char c : part) {
      if (c < '0' || c > '9' || v > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
        ok = false;
        break;
      }
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    parts.push_back(ok ? v : 0);
    start = i + 1;
  }
  return parts;
}

UpdateCheck check_manifest(const Manifest& manifest, std::string_view running, std::string_view build_key) {
  auto mine = parse_version(running);
  auto theirs = parse_version(manifest.version);
  for (std::size_t i = 0; i < std::max(mine.size(), theirs.size()); ++i) {
    std::uint64_t a = i < mine.size() ? mine[i] : 0;
    std::uint64_t b = i < theirs.size() ? theirs[i] : 0;
    if (a > b) break;
    if (a < b) {
      if (manifest.binaries.contains(std::string(build_key)))
        return Available{manifest.version, std::string(build_key)};
      return NoBuild{manifest.version, std::string(build_key)};
    }
  }
  return UpToDate{std::string(running)};
}

std::optional<std::string> check_once(const UpdateEnv& env) {
  if (env.manifest_url.empty()) {
    maker::note_off();
    return std::nullopt;
  }
  auto key = env.build_key();
  if (!key) return std::nullopt;
  web::Request req;
  req.url = env.manifest_url;
  req.total_timeout = env.manifest_timeout;
  req.max_body = env.manifest_cap;
  req.allow_loopback_http = env.allow_loopback_http;
  auto answer = web::perform(req);
  if (!answer) return std::nullopt;
  auto manifest = parse_manifest(answer->body);
  if (!manifest) return std::nullopt;
  auto check = check_manifest(*manifest, kVersion, *key);
  if (auto* a = std::get_if<Available>(&check))
    return "Version " + a->version + " is out, this is " + std::string(kVersion) + ". Run `" +
           std::string(kProgram) + " --update` when it suits you.";
  if (auto* n = std::get_if<NoBuild>(&check))
    return "Version " + n->version + " is out, but there is no build for this machine yet. This is " +
           std::string(kVersion) + ".";
  return std::nullopt;
}

void background_check(std::stop_token stop, const UpdateEnv& env) {
  // The stop also ends the request under way.
  const korva_sf_core::http_client::CancelScope cancelled(stop);
  std::mutex mu;
  std::condition_variable_any cv;
  while (!stop.stop_requested()) {
    if (auto line = check_once(env))
      korva_sf_core::log::write_own_line(korva_sf_core::log::Level::Info, *line);
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, kCheckInterval, [] { return false; });
  }
}

tl::expected<void, std::string> verify_signature(std::string_view data, std::string_view signature) {
  return verify_signature(data, signature, KORVA_UPDATE_PUBLIC_KEY);
}

tl::expected<void, std::string> verify_signature(std::string_view data, std::string_view signature,
                                                 std::string_view public_key) {
  auto key_text = decode_labelled("key", public_key);
  if (!key_text) return tl::unexpected(key_text.error());
  auto key = read_public_key(*key_text);
  if (!key) return tl::unexpected("the built-in public key does not parse: " + key.error());
  auto sig_text = decode_labelled("signature", signature);
  if (!sig_text) return tl::unexpected(sig_text.error());
  auto sig = read_signature(*sig_text);
  if (!sig) return tl::unexpected("the signature in the manifest does not parse: " + sig.error());
  auto refuse = [](std::string_view why) {
    return tl::unexpected("the download is not signed by the Korva SF key: " + std::string(why));
  };
  if (sig->key_id != key->key_id)
    return refuse("The signature was created with a different key than the one provided");
  if (sig->tag != "ED") return refuse("Unexpected signature algorithm");
  auto digest = blake2b512(data);
  if (!digest || !ed25519_verify(key->key, *digest, sig->sig))
    return refuse("The signature verification failed");
  if (!ed25519_verify(key->key, sig->sig + sig->trusted_comment, sig->global_sig))
    return refuse("The signature verification failed");
  return {};
}

tl::expected<fs::path, std::string> install_binary(const fs::path& binary, std::string_view data) {
  fs::path dir = binary.parent_path();
  if (dir.empty()) return tl::unexpected(std::string("the running binary has no directory"));
  std::string name = binary.filename().string();
  fs::path fresh = dir / (name + ".new");
  fs::path old = dir / (name + ".old");
  // A leftover from an earlier attempt may be anything, a link included: remove it, never follow it.
  ::unlink(fresh.c_str());
  int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0)
    return tl::unexpected("cannot write beside the current binary (" + dir.string() +
                          "): " + errno_text(errno));
  auto fail = [fd](std::string message) {
    ::close(fd);
    return tl::unexpected(std::move(message));
  };
  int err = 0;
  if (!write_all(fd, data, err)) return fail("writing the download failed: " + errno_text(err));
  if (::fsync(fd) != 0) return fail("writing the download failed: " + errno_text(errno));
  std::string why;
  if (!read_back_equal(fd, data, why)) return fail("cannot read back the download: " + why);
  int rc;
  do
    rc = ::fchmod(fd, 0755);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail("cannot make the download executable: " + errno_text(errno));
  ::close(fd);
  if (!keep_previous(binary, old, why))
    return tl::unexpected("cannot keep the current binary as " + old.string() + ": " + why);
  if (::rename(fresh.c_str(), binary.c_str()) != 0)
    return tl::unexpected("cannot put the new binary in place: " + errno_text(errno));
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return old;
}

int run_update_mode(const UpdateEnv& env, const fs::path& binary, bool dry_run, std::ostream& out,
                    std::ostream& err) {
  auto failure = [&err](const std::string& message) {
    err << korva_sf_core::log::own_line(korva_sf_core::log::Level::Error, "ERROR: " + message) << std::flush;
    return 1;
  };
  auto success = [&out](const std::string& message) {
    out << message << '\n' << std::flush;
    return 0;
  };
  ::unlink((binary.parent_path() / (binary.filename().string() + ".old")).c_str());
  auto key = env.build_key();
  if (!key) return failure("no published build for " + env.os_name + " on " + env.cpu_name);
  if (env.manifest_url.empty()) return failure("this build has no maker host to fetch updates from");

  web::Request req;
  req.url = env.manifest_url;
  req.total_timeout = env.manifest_timeout;
  req.max_body = env.manifest_cap;
  req.allow_loopback_http = env.allow_loopback_http;
  auto answer = web::perform(req);
  if (!answer)
    return failure((answer.error().in_body ? "cannot read " : "cannot reach ") + env.manifest_url + ": " +
                   answer.error().text);
  if (auto bad = store::invalid_utf8_at(answer->body))
    return failure("cannot read " + env.manifest_url + ": invalid UTF-8 at byte " + std::to_string(*bad));
  auto manifest = parse_manifest(answer->body);
  if (!manifest) return failure(env.manifest_url + " is not a manifest: " + manifest.error());

  auto check = check_manifest(*manifest, kVersion, *key);
  if (std::holds_alternative<UpToDate>(check))
    return success("Already on " + std::string(kVersion) + ", which is the newest build.");
  if (auto* n = std::get_if<NoBuild>(&check))
    return failure(n->version + " exists but there is no " + n->platform + " in it. Nothing was changed.");
  const auto& available = std::get<Available>(check);
  if (dry_run)
    return success(available.version + " is available for " + available.platform +
                   ". Run without --dry-run to install it.");

  const Entry& entry = manifest->binaries.at(available.platform);
  web::Request get;
  get.url = entry.url;
  get.total_timeout = env.download_timeout;
  get.max_body = env.download_cap;
  // The build is checked against the built-in key before anything is written, so its transport may be
  // plain http; other schemes (file, ftp, ...) are never used.
  get.allow_plain_http = true;
  auto download = web::perform(get);
  if (!download)
    return failure((download.error().in_body ? "the download from " + entry.url + " failed: "
                                             : "cannot download " + entry.url + ": ") +
                   download.error().text);
  if (auto ok = verify_signature(download->body, entry.signature, env.public_key); !ok)
    return failure(ok.error());
  auto installed = install_binary(binary, download->body);
  if (!installed) return failure(installed.error());
  return success("Updated to " + available.version + ". Restart to run it. The previous binary is at " +
                 installed->string() + ".");
}

bool handle_update_flag(int argc, char** argv, int& status) {
  bool update = false, dry_run = false;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i] != nullptr ? argv[i] : "";
    update = update || a == "--update";
    dry_run = dry_run || a == "--dry-run";
  }
  if (!update) return false;
  std::error_code ec;
  fs::path binary = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    korva_sf_core::log::write_own_line(korva_sf_core::log::Level::Error,
                                       "ERROR: cannot find the running binary: " + ec.message());
    status = 1;
    return true;
  }
  status = run_update_mode(UpdateEnv::from_build(), binary, dry_run, std::cout, std::cerr);
  return true;
}

}  // namespace korva_sf_lib::cli_update
