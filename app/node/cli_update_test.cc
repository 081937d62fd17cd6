/*
 * Exercises the update code from outside: version comparison, manifest parsing, signature checks,
 * installing over a binary, the whole update mode and the background check. TestKey makes an
 * Ed25519 key and writes its public key and signatures in minisign's text layout. MakerService
 * serves a manifest and one build on loopback, and its env() joins both into the UpdateEnv that
 * the update mode and check_once are run with. Most messages are compared in full, so rewording
 * one in the update code means changing it here too. Many expectations also hold 2.26.5 as the
 * running version and so move with kVersion.
 */
#include "app/node/cli_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "app/platform/maker.h"
#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/log_capture.h"
#include "testing/node_binary.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::cli_update {
namespace {

namespace fs = std::filesystem;
using korva_testing::FakeServer;
using korva_testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Base64 turns each started group of 3 bytes into 4 characters, so 2 bytes need 4 and 74 bytes
// need 100. EVP_EncodeBlock also writes a NUL after the text, which lands on the string's own
// terminator, and returns the length without it.
std::string b64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Gives the raw 64 digest bytes, not hex, because that is what the "ED" form of a signature is
// made over.
std::string blake(std::string_view data) {
  unsigned char out[64];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// A signing key made for the test, with the public-key and signature texts in the manifest's form.
class TestKey {
 public:
  // The id must be 8 bytes long, since minisign's layout has a fixed field for it. Each object
  // generates a new key, so two built with the default id share the id but not the key.
  explicit TestKey(std::string key_id = "KEYID-01") : key_id_(std::move(key_id)) {
    EVP_PKEY* k = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &k);
    // From here key_ owns the generated key and frees it with EVP_PKEY_free.
    key_.reset(k);
  }

  // The key line holds 2 bytes of tag, 8 of key id and 32 of key: 42 bytes, or 56 base64
  // characters without padding. The two-line file is then encoded once more as a whole, the form
  // UpdateEnv::public_key expects.
  std::string public_text() const {
    unsigned char pk[32];
    std::size_t len = sizeof pk;
    EVP_PKEY_get_raw_public_key(key_.get(), pk, &len);
    std::string file = "untrusted comment: minisign public key\n" +
                       b64("Ed" + key_id_ + std::string(reinterpret_cast<char*>(pk), 32)) + "\n";
    return b64(file);
  }

  // Ed25519 takes no separate digest, so the digest argument stays null and the message is signed
  // in one call. Whether `msg` is a BLAKE2b digest or plain data is up to the caller.
  std::string raw_sign(std::string_view msg) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    return std::string(reinterpret_cast<char*>(sig), len);
  }

  // The defaults give a signature that verifies. A case overrides one member, so its failure can
  // be put down to that member alone.
  struct Options {
    std::string tag = "ED";
    std::string trusted = "trusted comment: timestamp:1765000000\tfile:korva-node";
    bool break_global = false;
  };
  // Only the tag "ED" signs the digest; any other tag signs the data itself. A signature tagged
  // "Ed" is therefore a correct one of the legacy form, and the verifier has to turn it down for
  // its tag, not for wrong bytes.
  std::string sign(std::string_view data, const Options& o) const {
    std::string sig = raw_sign(o.tag == "ED" ? blake(data) : std::string(data));
    // The second signature covers the first one plus the comment without its 17-character prefix.
    // The min() keeps substr() from throwing on a shorter line: "comment: x" has 10 characters, so
    // the cut is at 10 and the signed comment is empty.
    std::string comment =
        o.trusted.substr(std::min(o.trusted.size(), std::string("trusted comment: ").size()));
    std::string global = raw_sign(sig + comment);
    // Flipping one bit keeps the length at 64 bytes and the base64 well formed, so the file still
    // parses and only the cryptographic check can fail.
    if (o.break_global) global[0] = static_cast<char>(global[0] ^ 1);
    // The first line ends in CRLF and the others in LF, so each case that is expected to verify
    // also shows that the parser takes both. The signature line holds 2 + 8 + 64 = 74 bytes.
    std::string file = "untrusted comment: signature from minisign secret key\r\n" +
                       b64(o.tag + key_id_ + sig) + "\n" + o.trusted + "\n" + b64(global) + "\n";
    return b64(file);
  }
  std::string sign(std::string_view data) const { return sign(data, Options{}); }

 private:
  std::string key_id_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

TEST(UpdateVersionTest, ComparisonTable) {
  Manifest m;
  m.binaries["korva-node-linux-arm64"] = {"sig", "https://x/y"};
  struct Case {
    std::string_view published;
    bool newer;
  } cases[] = {
      {"2.26.10", true},
      {"v2.27", true},
      {"vv2.27", true},
      {"V2.27", false},
      {"2.27-beta", true},
      {"2.26.5-beta", false},
      {"2.26.5.0", false},
      {"2.26.4", false},
      {" 2.26.6 \n", true},
      {"2..27", false},
      {"2.26.5", false},
      {"3", true},
      {"2.26.99999999999999999999", false},  // a part beyond 64 bits counts as 0
  };
  for (const auto& c : cases) {
    m.version = std::string(c.published);
    auto r = check_manifest(m, "2.26.5", "korva-node-linux-arm64");
    EXPECT_EQ(std::holds_alternative<Available>(r), c.newer) << c.published;
    // UpToDate carries the running version, not the published one: for the published 2.26.4 the
    // result still says 2.26.5.
    if (!c.newer) {
      ASSERT_TRUE(std::holds_alternative<UpToDate>(r));
      EXPECT_EQ(std::get<UpToDate>(r).version, "2.26.5");
    }
  }
  // NoBuild needs both a newer version and a missing key. Its `platform` holds the whole build key
  // that was passed in, program name included.
  m.version = "2.27";
  auto none = check_manifest(m, "2.26.5", "korva-node-linux-riscv");
  ASSERT_TRUE(std::holds_alternative<NoBuild>(none));
  EXPECT_EQ(std::get<NoBuild>(none).platform, "korva-node-linux-riscv");
  // An empty part counts as 0 and keeps its place, so "2..27" is 2, 0, 27 and ranks below 2.26.5.
  EXPECT_EQ(parse_version("2..27"), (std::vector<std::uint64_t>{2, 0, 27}));
  // '.', '+' and '-' all separate parts. The "x" is no number and gives 0, and the '-' at the end
  // opens one more empty part, which gives the last 0.
  EXPECT_EQ(parse_version("1.x+3-"), (std::vector<std::uint64_t>{1, 0, 3, 0}));
}

// A manifest and its entries may each be an object or an array read by position; an entry's array
// has the signature first and the url second. Unknown fields are skipped. A repeated key inside
// `binaries` is allowed, while a repeated `version` is an error.
TEST(UpdateManifestTest, Forms) {
  auto m = parse_manifest(R"( {"version":"2.27","extra":[1,{"a":2}],"binaries":{
      "korva-node-linux-arm64":{"url":"https://d/1","signature":"s1","x":null},
      "other":["s2","https://d/2"],
      "korva-node-linux-arm64":{"signature":"s3","url":"https://d/3"}}} )");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "2.27");
  EXPECT_EQ(m->binaries.at("korva-node-linux-arm64").url, "https://d/3");  // the later entry counts
  EXPECT_EQ(m->binaries.at("other").signature, "s2");
  auto arr = parse_manifest(R"(["1.0", {}])");
  ASSERT_TRUE(arr);
  EXPECT_TRUE(arr->binaries.empty());

  // Positions in the messages count from 1. In the last row the object fills columns 1 to 29 and
  // the space is column 30, so the stray x is reported at column 31.
  struct Bad {
    std::string_view text, want;
  } bad[] = {
      {R"({"version":"1"})", "missing field `binaries`"},
      {R"({"version":"1","version":"2","binaries":{}})", "duplicate field `version`"},
      {R"({"version":1,"binaries":{}})", "invalid type: integer `1`, expected a string"},
      {R"({"version":"1","binaries":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":"1","binaries":{"k":{"url":"u"}}})", "missing field `signature`"},
      {R"(["1"])", "invalid length 1, expected struct Manifest with 2 elements"},
      {"<html>Not Found</html>", "expected value at line 1 column 1"},
      {R"({"version":"1","binaries":{}} x)", "trailing characters at line 1 column 31"},
  };
  for (const auto& b : bad) {
    auto r = parse_manifest(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error(), b.want) << b.text;
  }
}

// The wording tells two stages apart. A text that cannot be decoded or parsed is reported as such,
// and "not signed by the Korva SF key" is kept for a signature that parsed but was then refused.
TEST(UpdateSignatureTest, VerifierTable) {
  TestKey key;
  TestKey other("OTHERKEY");
  TestKey same_id_other_key;  // same key id, different key: only the signature check can tell
  const std::string data = "the new build\x01\x02";
  std::string flipped = data;
  // Byte 3 is the space after "the", and 0x20 ^ 0x20 is 0, so the changed data holds a NUL byte.
  // The length stays 15, because the data travels as strings and views that carry their length.
  flipped[3] ^= 0x20;
  const std::string refused = "the download is not signed by the Korva SF key: ";
  struct Case {
    const char* name;
    std::string data, signature, key;
    std::string want;  // empty: success
  };
  // Some rows fix the order of the checks. "not*base64" has 10 characters, no multiple of 4, and
  // is refused for its length before its '*' is looked at. "ab*d" has a valid length and so gets
  // as far as the bad character. The legacy tag is known but refused, whereas "XY" fails already
  // while parsing.
  std::vector<Case> cases = {
      {"good", data, key.sign(data), key.public_text(), ""},
      {"other key", data, other.sign(data), key.public_text(),
       refused + "The signature was created with a different key than the one provided"},
      {"same id, other key", data, same_id_other_key.sign(data), key.public_text(),
       refused + "The signature verification failed"},
      {"flipped byte", flipped, key.sign(data), key.public_text(),
       refused + "The signature verification failed"},
      {"legacy form", data, key.sign(data, {.tag = "Ed"}), key.public_text(),
       refused + "Unexpected signature algorithm"},
      {"unknown algorithm", data, key.sign(data, {.tag = "XY"}), key.public_text(),
       "the signature in the manifest does not parse: This signature algorithm is not supported by this implementation"},
      {"no trusted comment prefix", data, key.sign(data, {.trusted = "comment: x"}), key.public_text(),
       "the signature in the manifest does not parse: Invalid encoding in minisign data"},
      {"broken global signature", data, key.sign(data, {.break_global = true}), key.public_text(),
       refused + "The signature verification failed"},
      {"not base64", data, "not*base64", key.public_text(), "the signature is not base64: invalid length 10"},
      {"bad character", data, "ab*d", key.public_text(),
       "the signature is not base64: invalid character at offset 2"},
      {"not text", data, b64("\xff\xfe"), key.public_text(),
       "the signature is not text: invalid UTF-8 at byte 0"},
      {"too few lines", data, b64("one line\n"), key.public_text(),
       "the signature in the manifest does not parse: Invalid encoding in minisign data"},
      {"no built-in key", data, key.sign(data), "",
       "the built-in public key does not parse: Invalid encoding in minisign data"},
      {"key not base64", data, key.sign(data), "%%%%",
       "the key is not base64: invalid character at offset 0"},
  };
  for (const auto& c : cases) {
    // The spaces and the newline put around each signature must be trimmed before decoding. The
    // expected texts show it: "invalid length 10" and "offset 2" do not count the added
    // characters.
    auto r = verify_signature(c.data, "  " + c.signature + "\n", c.key);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.want) << c.name;
    }
  }
}

// In "aGk=" the k is 36, binary 100100, whose last two bits are unused and zero. The l in "aGl="
// is 37, binary 100101, so an unused bit is set and the text is refused, though a lax decoder
// would read "hi" from both. Padding in the middle and missing padding are refused as well.
TEST(UpdateSignatureTest, Base64IsStrict) {
  EXPECT_EQ(decode_base64("aGk="), "hi");
  EXPECT_EQ(decode_base64(""), "");
  EXPECT_EQ(decode_base64("aGl="), tl::unexpected(std::string("invalid trailing bits")));
  EXPECT_FALSE(decode_base64("aG=k"));
  EXPECT_FALSE(decode_base64("aGk"));
}

// lstat() does not follow links, so a link left at the path would show its own mode and not its
// target's. The mask drops the file type and keeps the permission, set-id and sticky bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(UpdateInstallTest, ReplacesTheBinaryAndKeepsThePreviousOne) {
  TempDir tmp;
  fs::path bin = tmp.write("bin/korva-node", "old build");
  // A leftover link named like the new file is removed, not followed.
  tmp.write("elsewhere", "precious");
  // Opening the ".new" name for writing without removing the link first would overwrite
  // "elsewhere"; the check for "precious" below would catch that.
  fs::create_symlink(tmp / "elsewhere", tmp / "bin/korva-node.new");
  auto r = install_binary(bin, "new build");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, tmp / "bin/korva-node.old");
  EXPECT_EQ(tmp.read("bin/korva-node"), "new build");
  EXPECT_EQ(tmp.read("bin/korva-node.old"), "old build");
  EXPECT_EQ(tmp.read("elsewhere"), "precious");
  // The installed file has to be executable, whatever mode a freshly created file would get by
  // default.
  EXPECT_EQ(mode_of(bin), 0755u);
  EXPECT_FALSE(fs::exists(tmp / "bin/korva-node.new"));
}

TEST(UpdateInstallTest, Failures) {
  // A bare file name has an empty parent path, so there is no directory in which to put the new
  // file, and the install stops there.
  EXPECT_EQ(install_binary("korva-node", "x").error(), "the running binary has no directory");
  auto r = install_binary("/nonexistent-dir/korva-node", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "cannot write beside the current binary (/nonexistent-dir): No such file or directory");
}

// The maker's service on loopback: the manifest and one build.
struct MakerService {
  FakeServer server;
  // The handlers read `manifest`, `build` and `manifest_status` when a request comes in, so a test
  // can change them between runs without restarting the server.
  std::string manifest;
  std::string build = "#!/bin/sh\necho new korva-node\n";
  int manifest_status = 200;

  // The handlers capture `this`, so the object must stay where it was built. Both routes are
  // registered before the server starts.
  MakerService() {
    server.server().Get("/downloads/cli-update.json",
                        [this](const httplib::Request&, httplib::Response& res) {
                          res.status = manifest_status;
                          res.set_content(manifest, "application/json");
                        });
    server.server().Get("/builds/korva-node-linux-arm64",
                        [this](const httplib::Request&, httplib::Response& res) {
                          res.set_content(build, "application/octet-stream");
                        });
    server.start();
  }
  std::string build_url() const { return server.base_url() + "/builds/korva-node-linux-arm64"; }
  // The signature is pasted into the JSON unescaped, which works for base64 because that alphabet
  // holds no quote or backslash. Without a build the manifest still parses, but its only entry has
  // another key, so looking up linux-arm64 finds nothing. `manifest_status` is left as it was.
  void publish(std::string_view version, const std::string& signature, bool with_build = true) {
    std::string binaries = with_build ? R"({"korva-node-linux-arm64":{"signature":")" + signature +
                                            R"(","url":")" + build_url() + R"("}})"
                                      : R"({"korva-node-linux-x":{"signature":"","url":""}})";
    manifest = R"({"version":")" + std::string(version) + R"(","binaries":)" + binaries + "}";
  }
  // Time-outs and size caps stay those of the build. The platform is fixed, so the tests expect
  // the same build key on whatever machine they run.
  UpdateEnv env(const TestKey& key) const {
    UpdateEnv e = UpdateEnv::from_build();
    e.manifest_url = server.base_url() + "/downloads/cli-update.json";
    e.public_key = key.public_text();
    e.platform = "linux-arm64";
    e.allow_loopback_http = true;
    return e;
  }
};

struct ModeResult {
  int status;
  std::string out, err;
};

ModeResult run_mode(const UpdateEnv& env, const fs::path& bin, bool dry_run) {
  std::ostringstream out, err;
  int status = run_update_mode(env, bin, dry_run, out, err);
  return {status, out.str(), err.str()};
}

// The cases share one service and one binary and run in order. The good install comes last because
// it replaces the binary that the earlier cases expect to find untouched.
TEST(UpdateModeTest, EndToEndAgainstLoopbackService) {
  TestKey key;
  TestKey other("OTHERKEY");
  MakerService maker;
  TempDir tmp;
  fs::path bin = tmp.write("korva-node", "running build");
  const std::string build_sig = key.sign(maker.build);

  struct Case {
    const char* name;
    std::function<void()> setup;
    bool dry_run;
    int want_status;
    std::string want_out, want_err;
    std::string want_binary;
    bool want_new_file;
    // Tells how far a run got: 0 means it ended on the manifest alone. The wrongly signed build
    // counts 1, because the signature can only be checked once the data has been downloaded.
    std::size_t want_build_downloads;
  };
  // The setups run later, in the loop, while the expected texts are built here. That is fine for
  // the manifest's address and the build's bytes, which no setup changes.
  std::vector<Case> cases = {
      {"already newest", [&] { maker.publish("2.26.5", build_sig); }, false, 0,
       "Already on 2.26.5, which is the newest build.\n", "", "running build", false, 0},
      {"dry run", [&] { maker.publish("2.27.0", build_sig); }, true, 0,
       "2.27.0 is available for korva-node-linux-arm64. Run without --dry-run to install it.\n", "",
       "running build", false, 0},
      {"no build for the platform", [&] { maker.publish("2.27.0", build_sig, false); }, false, 1, "",
       "ERROR: 2.27.0 exists but there is no korva-node-linux-arm64 in it. Nothing was changed.\n",
       "running build", false, 0},
      {"signed with another key", [&] { maker.publish("2.27.0", other.sign(maker.build)); }, false, 1, "",
       "ERROR: the download is not signed by the Korva SF key: The signature was created with a different key than the one provided\n",
       "running build", false, 1},
      {"not a manifest",
       [&] {
         // The answer has status 502, yet the expected error speaks of the body, which is not
         // JSON. The status stays in force until the next case sets it back to 200.
         maker.manifest = "<html>502</html>";
         maker.manifest_status = 502;
       },
       false, 1, "",
       "ERROR: " + maker.env(key).manifest_url + " is not a manifest: expected value at line 1 column 1\n",
       "running build", false, 0},
      {"good install",
       [&] {
         maker.manifest_status = 200;
         maker.publish("2.27.0", build_sig);
       },
       false, 0,
       "Updated to 2.27.0. Restart to run it. The previous binary is at " +
           (tmp / "korva-node.old").string() + ".\n",
       "", maker.build, false, 1},
  };
  for (const auto& c : cases) {
    c.setup();
    // Cleared for each case, so the count below covers this run alone.
    maker.server.clear_requests();
    auto r = run_mode(maker.env(key), bin, c.dry_run);
    EXPECT_EQ(r.status, c.want_status) << c.name;
    EXPECT_EQ(r.out, c.want_out) << c.name;
    EXPECT_EQ(r.err, c.want_err) << c.name;
    EXPECT_EQ(tmp.read("korva-node"), c.want_binary) << c.name;
    EXPECT_EQ(fs::exists(tmp / "korva-node.new"), c.want_new_file) << c.name;
    std::size_t downloads = 0;
    for (const auto& req : maker.server.requests())
      downloads += req.path.starts_with("/builds/");
    EXPECT_EQ(downloads, c.want_build_downloads) << c.name;
  }
  // The table's last case left the replaced binary here; the rerun below must then remove it.
  EXPECT_EQ(tmp.read("korva-node.old"), "running build");
  // Every run starts by removing the previous ".old", also when it then finds nothing newer.
  maker.publish("2.26.5", build_sig);
  auto again = run_mode(maker.env(key), bin, false);
  EXPECT_EQ(again.status, 0);
  EXPECT_FALSE(fs::exists(tmp / "korva-node.old"));
}

TEST(UpdateModeTest, NoPlatformAndUnreachableService) {
  TestKey key;
  TempDir tmp;
  fs::path bin = tmp.write("korva-node", "running");
  tmp.write("korva-node.old", "older");
  UpdateEnv env = UpdateEnv::from_build();
  env.platform.reset();
  env.os_name = "linux";
  env.cpu_name = "x86_64";
  // A dry run without a platform still deletes the old ".old" file, so that clean-up comes before
  // the platform is looked at. The message is put together from `os_name` and `cpu_name`.
  auto r = run_mode(env, bin, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: no published build for linux on x86_64\n");
  EXPECT_FALSE(fs::exists(tmp / "korva-node.old"));

  env.platform = "linux-arm64";
  // Nothing is expected to listen on port 1 of loopback, so the connection fails without reaching
  // an outside network.
  env.manifest_url = "http://127.0.0.1:1/downloads/cli-update.json";
  env.allow_loopback_http = true;
  r = run_mode(env, bin, false);
  EXPECT_EQ(r.status, 1);
  // Only the start is compared, as the reason after the colon depends on how the connection
  // failed.
  EXPECT_THAT(r.err, StartsWith("ERROR: cannot reach http://127.0.0.1:1/downloads/cli-update.json: "));
  // Without the test setting, plain http is never used.
  env.allow_loopback_http = false;
  r = run_mode(env, bin, false);
  EXPECT_EQ(
      r.err,
      "ERROR: cannot reach http://127.0.0.1:1/downloads/cli-update.json: only https addresses are allowed\n");
}

// A build without a maker host has nothing to update from: neither the check nor the update mode sends
// anything, and the check says once that the maker's services are off.
TEST(UpdateModeTest, WithoutAMakerHostNothingIsFetched) {
  // With a maker host, from_build() fills in `manifest_url` and the expectations below would not
  // hold.
  if (!maker::base_url().empty()) GTEST_SKIP() << "this build has a maker host";
  // The notice is given once, so an earlier test in the same process could already have used it
  // up. It is reset here, and again at the end for the tests that follow.
  maker::reset_for_tests();
  TempDir tmp;
  fs::path bin = tmp.write("korva-node", "running");
  UpdateEnv env = UpdateEnv::from_build();
  EXPECT_EQ(env.manifest_url, "");
  // Set so that the missing host is what stops the run, and not a missing platform.
  env.platform = "linux-arm64";
  korva_testing::LogCapture logs;
  auto r = run_mode(env, bin, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: this build has no maker host to fetch updates from\n");
  EXPECT_EQ(tmp.read("korva-node"), "running");
  EXPECT_EQ(check_once(env), std::nullopt);
  EXPECT_EQ(check_once(env), std::nullopt);
  // One message in all, counted over the update run and both checks.
  EXPECT_EQ(logs.messages("korva_sf_lib::maker").size(), 1u);
  maker::reset_for_tests();
}

// "sig" is no valid signature, yet the line about the new version appears: the check only compares
// versions and leaves the signature to the update itself.
TEST(UpdateBackgroundTest, LinesForNewerVersions) {
  TestKey key;
  MakerService maker;
  maker.publish("2.27.0", "sig");
  EXPECT_EQ(check_once(maker.env(key)),
            "Version 2.27.0 is out, this is 2.26.5. Run `korva-node --update` when it suits you.");
  maker.publish("2.27.0", "sig", false);
  EXPECT_EQ(check_once(maker.env(key)),
            "Version 2.27.0 is out, but there is no build for this machine yet. This is 2.26.5.");
  maker.publish("2.26.5", "sig");
  EXPECT_EQ(check_once(maker.env(key)), std::nullopt);
  // This manifest lacks its fields and fails to parse. The background check then stays silent,
  // where the update mode would print an error.
  maker.manifest = "{}";
  EXPECT_EQ(check_once(maker.env(key)), std::nullopt);
  UpdateEnv no_platform = maker.env(key);
  no_platform.platform.reset();
  // Drops the requests of the checks above, so the empty list shows that a node without a platform
  // sends nothing.
  maker.server.clear_requests();
  EXPECT_EQ(check_once(no_platform), std::nullopt);
  EXPECT_TRUE(maker.server.requests().empty());
}

// The node joins the background check at its exit: the stop ends the check's request under way at once,
// not after its 60-s time-out.
TEST(UpdateBackgroundTest, TheStopEndsTheRequestUnderWay) {
  korva_testing::FakeGameServer manifest;
  manifest.set_handler([](const korva_testing::RawRequest&) {
    korva_testing::FakeAnswer never;
    never.stall = true;
    return never;
  });
  manifest.start();
  UpdateEnv env = UpdateEnv::from_build();
  env.manifest_url = manifest.base_url() + "downloads/cli-update.json";
  env.platform = "linux-arm64";
  env.allow_loopback_http = true;
  std::promise<void> ended;
  // The thread works on its own copy of `env` but refers to `ended`, which is declared earlier and
  // so outlives it. If the assertion below fails, the jthread's destructor still requests the stop
  // and joins.
  std::jthread check([env, &ended](std::stop_token stop) {
    background_check(stop, env);
    ended.set_value();
  });
  // Waits up to 1000 times 10 ms, or 10 s, for the request to arrive. A stop sent earlier could
  // end the task before any request was under way and would prove nothing.
  for (int i = 0; i < 1000 && manifest.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(manifest.requests().size(), 1u);
  check.request_stop();
  // The 10 s are well below the 60 s of `manifest_timeout`, so being ready in time means the
  // request was broken off and did not run into its time-out.
  EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  check.join();
  manifest.stop();
}

#if !defined(__aarch64__)
// Runs the real program, so it is built only for targets other than arm64, for which builds are
// published.
TEST(UpdateModeTest, BinaryWithoutPublishedBuildStopsBeforeTheNetwork) {
  TempDir tmp;
  fs::path copy = tmp / "korva-node";
  // The program works on files beside its own binary, so it is run from a copy and touches nothing
  // but the temporary directory.
  fs::copy_file(KORVA_NODE_BINARY, copy);
  tmp.write("korva-node.old", "older");
  // "--dry-run" stands before "--update" to show that the order of the flags does not matter.
  korva_testing::ChildProcess child(
      copy.string(),
      {.args = {"--dry-run", "--update"}, .env = {{"KVR_NODE_CONFIG", R"({"shard":"x","accounts":[]})"}}});
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(child.read_line(std::chrono::milliseconds(100)), std::nullopt);
  EXPECT_EQ(child.stderr_text(), "ERROR: no published build for linux on x86_64\n");
  EXPECT_FALSE(fs::exists(tmp / "korva-node.old"));
}
#endif

}  // namespace
}  // namespace korva_sf_lib::cli_update
