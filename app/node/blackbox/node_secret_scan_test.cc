// One run of the node binary with every kind of account (direct, direct through an http and a socks5 proxy
// that want credentials, single sign-on), notification channels with a chat token and a webhook, a running
// bot, and a game server whose failures quote the session's own secrets back, at log level trace with the
// request journal and the state dump on. Then every output is searched for every secret the run used,
// and every file the node made must be 0600 and every directory 0700.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/command/command_args.h"
#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/fake_sso.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string base64(std::string_view text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(NodeSecretScan, NoSecretInAnyOutputOrFileAndPrivateModes) {
  const std::string hero_session = "HeroSessionSecret000000000000001";
  const std::string socks_session = "SockSessionSecret000000000000002";
  // Each secret is a word of its own, so that a search finds it in any of its forms.
  std::vector<std::string> secrets = {
      hero_session,           socks_session,        "HeroCryptoIdSecret",  "HeroCryptoKeySecr",
      "SockCryptoIdSecret",   "SockCryptoKeySecr",  "DirectPwSecret",      "SocksPwSecret",
      "SignOnPwSecret",       "AccessTokenSecret1", "HttpProxyUserSecret", "HttpProxyPwSecret",
      "SocksProxyUserSecret", "SocksProxyPwSecret", "WebhookPathSecret",   "123456789:TelegramTokenSecret",
  };
  secrets.push_back(base64("HttpProxyUserSecret:HttpProxyPwSecret"));
  for (const char* pw : {"DirectPwSecret", "SocksPwSecret", "SignOnPwSecret"})
    secrets.push_back(korva_sf_core::command::password_hash(pw));

  // 0: plain answers; 1 and 3: a server error quoting the socks or the direct character's session id; 2: an
  // error page quoting the request.
  std::atomic<int> quoting{0};
  NodeEnv env;
  env.serve(
      [&](const std::string& text) {
        const bool socks = text.find("Socks") != std::string::npos;
        return "sessionid:" + (socks ? socks_session : hero_session) +
               "&cryptoid:" + (socks ? "SockCryptoIdSecret" : "HeroCryptoIdSecret") +
               "&cryptokey:" + (socks ? "SockCryptoKeySecr" : "HeroCryptoKeySecr") +
               "&ownplayersavecharacter:" + own_save(10) + "&ownplayername:" + (socks ? "Socks" : "Hero") +
               "&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
      },
      [&](const std::string&) {
        switch (quoting.load()) {
          case 1:
            return FakeAnswer{200, "Error:session " + socks_session + " is not known here"};
          case 3:
            return FakeAnswer{200, "Error:session " + hero_session + " is not known here"};
          case 2:
            return FakeAnswer{200, "ownplayersavecharacter:<html>GET /cmd.php?sid=" + socks_session +
                                       " was refused</html>&ownplayername:Socks"};
          default:
            return FakeAnswer{200, "a:1"};
        }
      });
  FakeProxy http_proxy(FakeProxy::Kind::Http, true);
  http_proxy.start();
  FakeProxy socks_proxy(FakeProxy::Kind::Socks5, true);
  socks_proxy.start();
  FakeSso sso;
  sso.set("/json/login", 200, FakeSso::login_answer("AccessTokenSecret1", "uu"));
  sso.start();

  const TempDir& dir = env.home;
  const fs::path data = dir / "korva-sf";
  const fs::path dumps = dir / "dumps";
  const fs::path journal = dir / "journal" / "wire.jsonl";
  json direct = env.account("d", "Hero", "DirectPwSecret");
  direct["proxy"] = {
      {"url", http_proxy.url()}, {"username", "HttpProxyUserSecret"}, {"password", "HttpProxyPwSecret"}};
  json socks = env.account("p", "Socks", "SocksPwSecret");
  socks["proxy"] = {
      {"url", socks_proxy.url()}, {"username", "SocksProxyUserSecret"}, {"password", "SocksProxyPwSecret"}};
  json signed_on = {
      {"id", "s"}, {"mode", "sso"}, {"username", "user@example.org"}, {"password", "SignOnPwSecret"}};
  ChildOptions o = env.options({direct, socks, signed_on}, "50,50,50,50");
  o.env["KORVA_NODE_TEST_SSO_BASE"] = sso.base_url();
  o.env["KORVA_LOG"] = "trace";
  o.env["KORVA_WIRE_JOURNAL"] = journal.string();
  o.env["KORVA_STATE_DUMP"] = dumps.string();
  ChildProcess node(KORVA_NODE_BINARY, o);
  Transcript out(node);
  ASSERT_NE(out.until(R"("type":"chars","account_id":"s")"), "<none>") << node.stderr_text();

  // The notification channels of the direct character, then its bot runs a few cycles.
  const std::string hero = R"("account_id":"d","char_id":"Hero@127.0.0.1")";
  node.write_line(
      R"({"cmd":"config",)" + hero +
      R"(,"config":{"config_version":10,"notify_discord_webhook":"https://127.0.0.1:1/api/webhooks/1/WebhookPathSecret",)"
      R"("notify_telegram_token":"123456789:TelegramTokenSecret","auto_notify":true}})");
  EXPECT_EQ(out.until(R"("type":"ack")"), R"({"type":"ack","cmd":"config","ok":true})");
  // The bot's updates fail with texts quoting its session id: the "Bot Error" notice goes to the log file
  // and the webhook.
  quoting = 3;
  node.write_line(R"({"cmd":"start",)" + hero + "}");
  EXPECT_EQ(out.until(R"("type":"ack")"), R"({"type":"ack","cmd":"start","ok":true})");
  for (int i = 0; i < 40; ++i)
    out.until(R"("type":"status")");
  node.write_line(R"({"cmd":"stop",)" + hero + "}");
  EXPECT_EQ(out.until(R"("type":"ack")"), R"({"type":"ack","cmd":"stop","ok":true})");
  quoting = 0;

  // Failures of the socks character whose texts quote its session id.
  const std::string update =
      R"({"cmd":"game_command","account_id":"p","char_id":"Socks@127.0.0.1","command":"Update"})";
  node.write_line(update);
  EXPECT_EQ(out.until(R"("type":"ack")"), R"({"type":"ack","cmd":"game_command","ok":true})");
  for (int mode : {1, 2}) {
    quoting = mode;
    node.write_line(update);
    const std::string ack = out.until(R"("type":"ack")");
    EXPECT_NE(ack.find(R"("ok":false)"), std::string::npos) << ack;
    if (mode == 1) {
      EXPECT_NE(ack.find("session <redacted> is not known"), std::string::npos) << ack;
    }
  }
  quoting = 0;
  shut_down(node);

  // The traffic went where it should: through both proxies, with their credentials.
  EXPECT_FALSE(http_proxy.seen().empty());
  EXPECT_FALSE(socks_proxy.seen().empty());

  std::vector<std::pair<std::string, std::string>> outputs = {{"standard output", out.text()},
                                                              {"standard error", node.stderr_text()}};
  const std::string log = outputs[1].second;
  // The outputs saw the traffic and the failures, so their silence about the secrets means something.
  EXPECT_NE(log.find("Received raw response: sessionid:<redacted>"), std::string::npos);
  EXPECT_NE(log.find("Command Update failed: Server responded with error: session <redacted> is not known"),
            std::string::npos);
  EXPECT_NE(log.find("sid=<redacted> was refused"), std::string::npos);
  EXPECT_NE(read_file(data / "notifications.log").find("Bot Error  Hero encountered an error: "),
            std::string::npos);
  EXPECT_NE(log.find("Discord unreachable ("), std::string::npos);  // the webhook was tried

  std::size_t files = 2;
  unsigned wrong_modes = 0;
  ASSERT_TRUE(fs::exists(data));
  ASSERT_TRUE(fs::exists(journal));
  for (const fs::path& root : {data, dumps, journal.parent_path()}) {
    if (!fs::exists(root)) continue;  // no state dump was due
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      struct stat st {};
      ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
      const bool is_dir = S_ISDIR(st.st_mode);
      if ((st.st_mode & 07777) != (is_dir ? 0700u : 0600u)) {
        ++wrong_modes;
        ADD_FAILURE() << it->path() << " has mode " << std::oct << (st.st_mode & 07777);
      }
      if (!is_dir) outputs.emplace_back(it->path().string(), read_file(it->path()));
    }
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << root;
  }
  files = outputs.size();
  unsigned hits = 0;
  for (const auto& [where, text] : outputs)
    for (const auto& s : secrets)
      if (text.find(s) != std::string::npos) {
        ++hits;
        ADD_FAILURE() << s << " in " << where;
      }
  EXPECT_EQ(wrong_modes, 0u);
  std::printf("secret scan: %zu strings searched, %zu outputs and files scanned, %u hits, %u wrong modes\n",
              secrets.size(), files, hits, wrong_modes);
}

}  // namespace
}  // namespace korva_testing
