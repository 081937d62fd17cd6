// The node binary at the most talkative log level, with the request journal on: a direct and a
// single-sign-on account log in and fail to log in, and no secret they hold or are handed shows up on
// standard output, standard error or in the journal.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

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

using nlohmann::json;

TEST(NodeSecrets, NoSecretReachesAnyOutput) {
  // Each secret is a word of its own, so that a search finds it in any of its forms.
  const std::vector<std::string> secrets = {
      "Sess1onSecret0000000000000000001",  // session ids
      "Sess1onSecret0000000000000000002",
      "CryptoIdSecret",  // crypto id and the crypto key in its key forms
      "CryptoKeySecret3",
      "CryptoKeySecretX",
      "CryptoKeySecretUp",
      "SsoTokenSecret",  // tokens and passwords an answer may carry
      "UserPasswordSecret",
      "MailSecret",
      "DirectPwSecret",  // the accounts' passwords
      "SignOnPwSecret",
      "AccessTokenSecret1",  // handed out by the sign-on, then quoted in failed answers
      "AccessTokenSecret2",
      "AccessTokenSecret3",
  };

  NodeEnv env;
  env.serve(
      [](const std::string&) {
        return "sessionid:Sess1onSecret0000000000000000001&cryptoid:CryptoIdSecret&cryptokey(3):CryptoKeySecret3&ssotoken:SsoTokenSecret&ownplayersavecharacter:" +
               own_save(10) + "&ownplayername:Hero&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
      },
      [](const std::string&) {
        return FakeAnswer{
            200,
            "sessionid:Sess1onSecret0000000000000000002&CryptoKey.x:CryptoKeySecretX&CRYPTOKEY(2):CryptoKeySecretUp&userpassword:UserPasswordSecret&Email.Address:MailSecret&a:1"};
      });
  FakeSso sso;
  sso.set("/json/login", 200, FakeSso::login_answer("AccessTokenSecret1", "uu"));
  sso.start();
  const TempDir& dir = env.home;

  json direct = env.account("d", "Hero", "DirectPwSecret");
  json signed_on = {
      {"id", "s"}, {"mode", "sso"}, {"username", "user@example.org"}, {"password", "SignOnPwSecret"}};
  ChildOptions o = env.options({direct, signed_on}, "50,50,50,50");
  o.env["KORVA_NODE_TEST_SSO_BASE"] = sso.base_url();
  o.env["KORVA_LOG"] = "trace";
  o.env["KORVA_WIRE_JOURNAL"] = (dir / "wire.jsonl").string();
  ChildProcess node(KORVA_NODE_BINARY, o);
  Transcript out(node);
  ASSERT_NE(out.until(R"("type":"chars","account_id":"s")"), "<none>") << node.stderr_text();
  node.write_line(
      json{{"cmd", "game_command"}, {"account_id", "d"}, {"char_id", "Hero@127.0.0.1"}, {"command", "Update"}}
          .dump());
  EXPECT_EQ(out.until(R"("type":"ack")"), R"({"type":"ack","cmd":"game_command","ok":true})");
  out.until(R"("type":"game_state","account_id":"d")");

  // Sign-on answers that are no envelope quote their body in the failure text, which the node prints.
  const std::string failed =
      "sso login failed: Error parsing the server response because API response had an unexpected value of: ";
  const std::pair<std::string, std::string> failures[] = {
      {R"({"success":true,"data":{"token":{"access_token":"AccessTokenSecret2"}}})",
       R"(Object {"data": Object {"token": Object {"access_token": <withheld>}}, "success": Bool(true)})"},
      {R"({"success":true,"status":256,"data":{"token":{"access_token":"AccessTokenSecret3"}}})",
       R"(Object {"data": Object {"token": Object {"access_token": <withheld>}}, "status": Number(256), )"
       R"("success": Bool(true)})"},
      {"access_token=AccessTokenSecret3", "<withheld>"},
  };
  for (const auto& [body, text] : failures) {
    sso.set("/json/login", 200, body);
    node.write_line(R"({"cmd":"login","account_id":"s"})");
    const json ack = {{"type", "ack"}, {"cmd", "login"}, {"ok", false}, {"error", failed + text}};
    EXPECT_EQ(json::parse(out.until(R"("type":"ack")"), nullptr, false), ack);
  }
  shut_down(node);

  const std::string stdout_text = out.text();
  const std::string stderr_text = node.stderr_text();
  const std::string journal = read_file(dir / "wire.jsonl");
  // The outputs did see the traffic, so their silence about the secrets means something.
  EXPECT_NE(stderr_text.find("Received raw response: sessionid:<redacted>"), std::string::npos);
  EXPECT_NE(stderr_text.find("Response body: sessionid:<redacted>"), std::string::npos);
  EXPECT_NE(stderr_text.find("Update ignored CRYPTOKEY -> <redacted>"), std::string::npos);
  EXPECT_NE(journal.find("userpassword:<redacted>"), std::string::npos);

  std::vector<std::string> hidden = secrets;
  for (const char* pw : {"DirectPwSecret", "SignOnPwSecret"})
    hidden.push_back(korva_sf_core::command::password_hash(pw));
  hidden.push_back(
      korva_sf_core::command::sha1_hex(korva_sf_core::command::password_hash("SignOnPwSecret") + "0"));
  for (const auto& s : hidden) {
    EXPECT_EQ(stdout_text.find(s), std::string::npos) << s << " on standard output";
    EXPECT_EQ(stderr_text.find(s), std::string::npos) << s << " on standard error";
    EXPECT_EQ(journal.find(s), std::string::npos) << s << " in the journal";
  }
}

// A node holds its accounts' passwords and session ids in memory: a crash writes no core file that would
// keep them on disk, and the process stays readable to its owner (/proc/<pid>/io, which the benchmarks read).
TEST(NodeSecrets, ACrashWritesNoCoreFile) {
  NodeEnv env;
  env.serve([](const std::string&) { return login_answer(); });
  ChildProcess node(KORVA_NODE_BINARY, env.options({env.account("acc1")}));
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  const std::string proc = "/proc/" + std::to_string(node.pid());
  std::ifstream limits(proc + "/limits");
  std::string core_limit;
  for (std::string line; std::getline(limits, line);)
    if (line.starts_with("Max core file size")) core_limit = line;
  std::istringstream fields(core_limit.substr(std::string_view("Max core file size").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0") << core_limit;
  EXPECT_EQ(hard, "0") << core_limit;
  std::ifstream io(proc + "/io");
  std::string first;
  EXPECT_TRUE(std::getline(io, first) && first.starts_with("rchar:")) << first;
}

}  // namespace
}  // namespace korva_testing
