#include "core/session/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/session/proxy_address.h"
#include "core/session/sso.h"
#include "testing/fake_game_server.h"
#include "testing/fake_tls_server.h"
#include "testing/log_capture.h"
#include "testing/proxy_variables.h"
#include "testing/temp_dir.h"

namespace korva_sf_core::http_client {
namespace {

using korva_testing::FakeAnswer;
using korva_testing::FakeGameServer;
using korva_testing::FakeProxy;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.set_handler([](const korva_testing::RawRequest&) { return FakeAnswer{200, "ok"}; });
    server.start();
  }
  FakeGameServer server;
};

TEST_F(HttpClientTest, DefaultAndAccountUserAgentWithLanguage) {
  auto client = build({});
  ASSERT_TRUE(client);
  auto r = client->get(server.base_url() + "x", {{"Referer", "r"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok");
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("User-Agent"), kDefaultUserAgent);
  EXPECT_EQ(seen.header("accept-language"), "en;q=0.7,en-US;q=0.6");

  ConnectionOptions own;
  own.user_agent = "MyAgent/1.0 (\ttabbed)";
  auto custom = build(own);
  ASSERT_TRUE(custom);
  ASSERT_TRUE(custom->get(server.base_url(), {}));
  EXPECT_EQ(server.requests().at(1).header("User-Agent"), "MyAgent/1.0 (\ttabbed)");
}

TEST_F(HttpClientTest, UnusableOptionsGiveNoClient) {
  ConnectionOptions bad_agent;
  bad_agent.user_agent = "a\nb";
  EXPECT_FALSE(build(bad_agent));
  for (const char* proxy : {"file:///tmp/p", "ftp://127.0.0.1:21", "", "http://"}) {
    ConnectionOptions o;
    o.proxy = ProxySpec{proxy, std::nullopt, std::nullopt};
    EXPECT_FALSE(build(o)) << proxy;
  }
  ConnectionOptions bare;
  bare.proxy = ProxySpec{"localhost:3128", std::nullopt, std::nullopt};
  EXPECT_TRUE(build(bare));
}

TEST_F(HttpClientTest, InvalidHeaderValuesFailWithoutSending) {
  auto client = build({});
  EXPECT_FALSE(client->get(server.base_url(), {{"pg-session", "a\r\nInjected: 1"}}));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(valid_header_value("a\tb\xc3\xa9"));
  EXPECT_FALSE(valid_header_value("a\x7f"));
}

TEST_F(HttpClientTest, StalledAnswerTimesOut) {
  FakeGameServer stall;
  stall.set_handler([](const korva_testing::RawRequest&) { return FakeAnswer{200, "", true}; });
  stall.start();
  auto client = build({}, Timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(200)});
  EXPECT_FALSE(client->get(stall.base_url(), {}));
}

// A stop asked on the thread's token ends the request under way long before its time-out, and the next
// request of that thread fails before it is sent; each says it was cancelled. Another thread is not held.
TEST_F(HttpClientTest, AStoppedTokenCancelsTheRequestsOfItsThread) {
  FakeGameServer stall;
  stall.set_handler([](const korva_testing::RawRequest&) { return FakeAnswer{200, "", true}; });
  stall.start();
  auto client = build({}, Timeouts{std::chrono::milliseconds(60'000), std::chrono::milliseconds(60'000)});
  std::stop_source stop;
  std::string first, second;
  bool first_answered = true, second_answered = true;
  // What stopped the bot is named in the refusals; the account's removal here.
  std::atomic<CancelCause> cause{CancelCause::AccountRemoval};
  std::thread bot([&] {
    const CancelScope cancelled(stop.get_token(), &cause);
    first_answered = client->get(stall.base_url(), {}, &first).has_value();
    second_answered = client->get(server.base_url(), {}, &second).has_value();
  });
  while (stall.requests().empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string other;
  EXPECT_TRUE(client->get(server.base_url(), {}, &other)) << other;
  const std::size_t served = server.requests().size();
  stop.request_stop();
  bot.join();
  EXPECT_FALSE(first_answered);
  EXPECT_EQ(first, kCancelledAccountRemoval);
  EXPECT_FALSE(second_answered);
  EXPECT_EQ(second, kCancelledAccountRemoval);
  EXPECT_EQ(server.requests().size(), served);
  EXPECT_EQ(failed_request(second), CoreError::cancelled(kCancelledAccountRemoval));
  EXPECT_EQ(failed_request(second).to_string(),
            "Could not communicate with the server: cancelled: the account is being removed");
}

TEST_F(HttpClientTest, HttpProxyWithUserAndEmptyPassword) {
  FakeProxy proxy(FakeProxy::Kind::Http);
  proxy.start();
  ConnectionOptions o;
  // Written without a scheme: taken as an http proxy.
  o.proxy = ProxySpec{"127.0.0.1:" + std::to_string(proxy.port()), "user", std::nullopt};
  auto client = build(o);
  ASSERT_TRUE(client);
  auto r = client->get(server.base_url() + "cmd.php?req=a", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
  ASSERT_EQ(proxy.seen().size(), 1u);
  EXPECT_EQ(proxy.seen()[0].target, server.base_url() + "cmd.php?req=a");
  EXPECT_EQ(proxy.seen()[0].proxy_authorization, "Basic dXNlcjo=");  // "user:"
  EXPECT_EQ(server.requests().at(0).target, "/cmd.php?req=a");
}

TEST_F(HttpClientTest, PasswordWithoutUserIsNotSent) {
  FakeProxy proxy(FakeProxy::Kind::Http);
  proxy.start();
  ConnectionOptions o;
  o.proxy = ProxySpec{proxy.url(), std::nullopt, "secret"};
  auto client = build(o);
  ASSERT_TRUE(client->get(server.base_url(), {}));
  EXPECT_EQ(proxy.seen().at(0).proxy_authorization, "");
}

TEST_F(HttpClientTest, Socks5ProxyWithLogin) {
  FakeProxy proxy(FakeProxy::Kind::Socks5, true);
  proxy.start();
  ConnectionOptions o;
  o.proxy = ProxySpec{proxy.url(), "u1", "p1"};
  auto client = build(o);
  ASSERT_TRUE(client);
  auto r = client->get(server.base_url() + "req.php", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
  ASSERT_EQ(proxy.seen().size(), 1u);
  EXPECT_EQ(proxy.seen()[0].target, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(proxy.seen()[0].socks_login, (std::pair<std::string, std::string>("u1", "p1")));
}

TEST_F(HttpClientTest, AccountProxyBeatsTheEnvironment) {
  FakeProxy env_proxy(FakeProxy::Kind::Http);
  FakeProxy account_proxy(FakeProxy::Kind::Http);
  env_proxy.start();
  account_proxy.start();
  setenv("http_proxy", env_proxy.url().c_str(), 1);
  setenv("no_proxy", "", 1);
  unsetenv("NO_PROXY");
  auto plain = build({});
  ConnectionOptions o;
  o.proxy = ProxySpec{account_proxy.url(), std::nullopt, std::nullopt};
  auto own = build(o);
  EXPECT_TRUE(plain->get(server.base_url() + "a", {}));
  EXPECT_TRUE(own->get(server.base_url() + "b", {}));
  unsetenv("http_proxy");
  unsetenv("no_proxy");
  ASSERT_EQ(env_proxy.seen().size(), 1u);
  EXPECT_EQ(env_proxy.seen()[0].target, server.base_url() + "a");
  ASSERT_EQ(account_proxy.seen().size(), 1u);
  EXPECT_EQ(account_proxy.seen()[0].target, server.base_url() + "b");
}

// The record's user name and password replace any written into the proxy's address; without a user name
// the address is used as it is written.
TEST_F(HttpClientTest, TheRecordsProxyCredentialsBeatTheAddresses) {
  struct Case {
    const char* userinfo;
    std::optional<std::string> username, password;
    std::string sent;  // "user:password" as the proxy sees it, "" for none
  };
  const Case cases[] = {
      {"old:x@", "new", "pw", "new:pw"},
      {"old:x@", "new", std::nullopt, "new:"},
      {"old:x@", std::nullopt, "ignored", "old:x"},
      {"", "new", "pw", "new:pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.userinfo) + " " + c.username.value_or("-"));
    FakeProxy http(FakeProxy::Kind::Http);
    FakeProxy socks(FakeProxy::Kind::Socks5);
    http.start();
    socks.start();
    for (FakeProxy* proxy : {&http, &socks}) {
      std::string url = proxy->url();
      url.insert(url.find("://") + 3, c.userinfo);
      ConnectionOptions o;
      o.proxy = ProxySpec{url, c.username, c.password};
      const auto address = proxy_address(*o.proxy);
      ASSERT_TRUE(address);
      EXPECT_EQ(address->shown, proxy->url());
      std::string why;
      ASSERT_TRUE(build(o)->get(server.base_url(), {}, &why)) << why;
    }
    ASSERT_EQ(http.seen().size(), 1u);
    const std::string basic = c.sent == "new:pw" ? "Basic bmV3OnB3"
                              : c.sent == "new:" ? "Basic bmV3Og=="
                                                 : "Basic b2xkOng=";
    EXPECT_EQ(http.seen()[0].proxy_authorization, basic);
    ASSERT_EQ(socks.seen().size(), 1u);
    const auto colon = c.sent.find(':');
    EXPECT_EQ(socks.seen()[0].socks_login, (std::pair(c.sent.substr(0, colon), c.sent.substr(colon + 1))));
  }
}

// Of the proxy variables, the lower-case form comes first, then the upper-case one (HTTP_PROXY too), then
// all_proxy and ALL_PROXY; no_proxy and NO_PROXY leave a host out; an account's own proxy beats them all.
TEST_F(HttpClientTest, TheProxyEnvironmentAsCurlsUsersWriteIt) {
  FakeProxy first(FakeProxy::Kind::Http), second(FakeProxy::Kind::Http), own(FakeProxy::Kind::Http);
  first.start();
  second.start();
  own.start();
  const std::string a = first.url(), b = second.url();
  struct Case {
    std::map<std::string, std::string> variables;
    bool account_proxy;
    const FakeProxy* through;  // none: straight to the server
  };
  const Case cases[] = {
      {{{"HTTP_PROXY", a}}, false, &first},
      {{{"http_proxy", a}}, false, &first},
      {{{"http_proxy", a}, {"HTTP_PROXY", b}}, false, &first},
      {{{"http_proxy", ""}, {"HTTP_PROXY", b}}, false, &second},
      {{{"ALL_PROXY", a}}, false, &first},
      {{{"all_proxy", a}, {"ALL_PROXY", b}}, false, &first},
      {{{"HTTP_PROXY", a}, {"ALL_PROXY", b}}, false, &first},
      {{{"HTTPS_PROXY", a}}, false, nullptr},
      {{{"HTTP_PROXY", a}, {"NO_PROXY", "127.0.0.1"}}, false, nullptr},
      {{{"ALL_PROXY", a}, {"no_proxy", "*"}}, false, nullptr},
      {{{"HTTP_PROXY", a}, {"NO_PROXY", "127.0.0.1"}}, true, &own},
      {{{"HTTP_PROXY", a}, {"all_proxy", b}}, true, &own},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const korva_testing::ProxyVariables variables(c.variables);
    ConnectionOptions o;
    if (c.account_proxy) o.proxy = ProxySpec{own.url(), std::nullopt, std::nullopt};
    const std::size_t before = first.seen().size() + second.seen().size() + own.seen().size();
    const std::string path = "case" + std::to_string(n++);
    ASSERT_TRUE(build(o)->get(server.base_url() + path, {}));
    EXPECT_EQ(first.seen().size() + second.seen().size() + own.seen().size(), before + (c.through ? 1 : 0));
    if (c.through) EXPECT_EQ(c.through->seen().back().target, server.base_url() + path);
    EXPECT_EQ(server.requests().back().target, "/" + path);
  }
}

// A proxy that refuses the credentials, forwarding an http request or asked for a tunnel to an https one,
// is told as the proxy's, once, naming the proxy without the credentials.
TEST_F(HttpClientTest, AProxyThatRefusesTheCredentialsIsLoggedAsTheProxys) {
  korva_testing::TempDir dir;
  const korva_testing::TestCertificates certs(dir.path());
  const korva_testing::CaVariables ca("CURL_CA_BUNDLE", certs.ca_file().string());
  korva_testing::FakeTlsServer tls(certs, korva_testing::TestCertificates::Leaf::SignedByCa);
  FakeProxy proxy(FakeProxy::Kind::Http);
  proxy.accept_only("user", "right");
  proxy.start();
  const std::string shown = proxy.url();
  const std::string with_secret = "http://user:WrongSecret@" + shown.substr(7);
  korva_testing::LogCapture logs;
  for (const std::string& target : {server.base_url() + "cmd.php", tls.base_url() + "cmd.php"}) {
    SCOPED_TRACE(target);
    logs.clear();
    ConnectionOptions refused;
    refused.proxy = ProxySpec{with_secret, std::nullopt, std::nullopt};
    auto r = build(refused)->get(target, {});
    // The caller sees what it saw before: a 407 answer, or for a tunnel no answer at all.
    if (target.starts_with("http:")) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 407);
    } else {
      EXPECT_FALSE(r);
    }
    EXPECT_EQ(logs.messages("korva_sf_core::http_client", log::Level::Warn),
              std::vector<std::string>{"Request to 127.0.0.1 failed: the proxy " + shown +
                                       " refused the credentials (407)"});
    EXPECT_FALSE(logs.contains("WrongSecret"));
    // The record's right ones go through, by a tunnel for the https server.
    logs.clear();
    ConnectionOptions accepted;
    accepted.proxy = ProxySpec{with_secret, "user", "right"};
    auto ok = build(accepted)->get(target, {});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_TRUE(logs.messages("korva_sf_core::http_client", log::Level::Warn).empty());
  }
  const auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].method, "CONNECT");
  EXPECT_EQ(seen[2].target, tls.base_url().substr(8, tls.base_url().size() - 9));
  EXPECT_EQ(seen[3].proxy_authorization, "Basic dXNlcjpyaWdodA==");
}

// Connections are shared by the clients of one server behind one proxy with the same credentials only: a
// tunnel one account's credentials opened never carries another account's request.
TEST_F(HttpClientTest, ATunnelIsSharedOnlyUnderTheSameCredentials) {
  korva_testing::TempDir dir;
  const korva_testing::TestCertificates certs(dir.path());
  const korva_testing::CaVariables ca("CURL_CA_BUNDLE", certs.ca_file().string());
  korva_testing::FakeTlsServer tls(certs, korva_testing::TestCertificates::Leaf::SignedByCa);
  FakeProxy proxy(FakeProxy::Kind::Http);
  proxy.start();
  auto behind = [&](const char* user) {
    ConnectionOptions o;
    o.proxy = ProxySpec{proxy.url(), user, "pw"};
    return build(o);
  };
  // A client of its own for each request (an account's character each); all live to the end.
  std::vector<std::shared_ptr<HttpClient>> clients;
  for (const char* user : {"alice", "bob", "alice", "bob", "carol"}) {
    SCOPED_TRACE(user);
    clients.push_back(behind(user));
    std::string why;
    ASSERT_TRUE(clients.back()->get(tls.base_url(), {}, &why)) << why;
  }
  std::vector<std::string> tunnels;
  for (const auto& seen : proxy.seen()) {
    EXPECT_EQ(seen.method, "CONNECT");
    tunnels.push_back(seen.proxy_authorization);
  }
  // alice, bob and carol: one tunnel each, the second requests of alice and bob on their own.
  EXPECT_EQ(tunnels,
            (std::vector<std::string>{"Basic YWxpY2U6cHc=", "Basic Ym9iOnB3", "Basic Y2Fyb2w6cHc="}));
}

// An answer far beyond any real one fails unread, whether it declares its length or comes chunked.
TEST_F(HttpClientTest, OversizedAnswerFailsWithItsReason) {
  FakeGameServer big;
  const std::string body(kMaxAnswerBytes + 1, 'x');
  bool chunked = false;
  big.set_handler([&](const korva_testing::RawRequest&) {
    FakeAnswer a{200, body};
    a.chunked = chunked;
    return a;
  });
  big.start();
  auto client = build({});
  for (bool c : {false, true}) {
    SCOPED_TRACE(c ? "chunked" : "declared");
    chunked = c;
    std::string why;
    EXPECT_FALSE(client->get(big.base_url(), {}, &why));
    EXPECT_EQ(why, "the answer is larger than 16777216 bytes; not read");
  }
  // Right at the cap it is read, chunked too.
  const std::string at_cap(kMaxAnswerBytes, 'y');
  big.set_handler([&](const korva_testing::RawRequest&) {
    FakeAnswer a{200, at_cap};
    a.chunked = true;
    return a;
  });
  std::string why;
  auto r = client->get(big.base_url(), {}, &why);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), kMaxAnswerBytes);
  EXPECT_EQ(why, "");
}

// The session headers never reach another origin: a redirect to another port of the same address is
// not followed; one within the request's own origin is.
TEST_F(HttpClientTest, RedirectsStayWithinTheOrigin) {
  FakeGameServer other;
  other.set_handler([](const korva_testing::RawRequest&) { return FakeAnswer{200, "elsewhere"}; });
  other.start();
  std::string location;
  int status = 302;
  server.set_handler([&](const korva_testing::RawRequest& r) {
    if (r.path != "/from") return FakeAnswer{200, "home " + r.method};
    FakeAnswer a{status, ""};
    a.headers.emplace_back("Location", location);
    return a;
  });
  auto client = build({});
  const Headers headers{{"pg-session", "SessionSecret0001"}, {"pg-player", "7"}};

  for (const std::string& to :
       {other.base_url() + "cmd.php", "https://127.0.0.1:" + std::to_string(server.port()) + "/x"}) {
    SCOPED_TRACE(to);
    location = to;
    std::string why;
    EXPECT_FALSE(client->get(server.base_url() + "from", headers, &why));
    EXPECT_TRUE(why.starts_with("a redirect to another origin (")) << why;
    EXPECT_TRUE(why.ends_with(") was not followed")) << why;
  }
  EXPECT_TRUE(other.requests().empty());

  location = "/to";
  auto same = client->get(server.base_url() + "from", headers);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->body, "home GET");
  EXPECT_EQ(server.requests().back().header("pg-session"), "SessionSecret0001");
  status = 307;
  auto kept = client->post(server.base_url() + "from", headers, "a=1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, "home POST");
  EXPECT_EQ(server.requests().back().body, "a=1");

  location = server.base_url() + "from";
  std::string why;
  EXPECT_FALSE(client->get(server.base_url() + "from", headers, &why));
  EXPECT_EQ(why, "more than 10 redirects");
}

// A pooled handle goes from request to request with what the last one set in it: each request must
// still go out byte for byte as it would from a fresh client.
TEST_F(HttpClientTest, ARequestOnAReusedHandleGoesOutAsOnAFreshOne) {
  server.set_handler([](const korva_testing::RawRequest& r) { return FakeAnswer{200, r.method}; });
  struct Step {
    std::string path;
    Headers headers;
    std::optional<std::string> post;
  };
  const Headers first{{"Referer", "r"}, {"pg-session", "abc"}, {"pg-player", "7"}};
  const Headers second{{"Referer", "r"}, {"pg-player", "8"}, {"Empty", ""}};
  const Step steps[] = {
      {"cmd.php?req=A", first, std::nullopt},
      {"cmd.php?req=B", first, std::nullopt},
      {"cmd.php?req=C", second, std::nullopt},
      {"login", second, "a=1&b=2"},
      {"cmd.php?req=D", first, std::nullopt},
      {"login", first, "c=3"},
      {"login", second, "d=4"},
      {"cmd.php?req=E", second, std::nullopt},
  };
  auto send = [&](const HttpClient& client, const Step& step) {
    return step.post ? client.post(server.base_url() + step.path, step.headers, *step.post)
                     : client.get(server.base_url() + step.path, step.headers);
  };
  auto reused = build({});
  for (const Step& step : steps) {
    ASSERT_TRUE(send(*reused, step));
    ASSERT_TRUE(send(*build({}), step));
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2 * std::size(steps));
  for (std::size_t i = 0; i < seen.size(); i += 2) {
    SCOPED_TRACE(seen[i + 1].target);
    EXPECT_EQ(seen[i].method, seen[i + 1].method);
    EXPECT_EQ(seen[i].target, seen[i + 1].target);
    EXPECT_EQ(seen[i].headers, seen[i + 1].headers);
    EXPECT_EQ(seen[i].body, seen[i + 1].body);
  }
}

using korva_testing::CaVariables;
using Leaf = korva_testing::TestCertificates::Leaf;

class HttpClientTls : public ::testing::Test {
 protected:
  std::vector<std::string> warnings() const {
    return logs.messages("korva_sf_core::http_client", log::Level::Warn);
  }
  korva_testing::TempDir dir;
  const korva_testing::TestCertificates certs{dir.path()};
  korva_testing::LogCapture logs;
};

// A certificate the client refuses still fails the request with nothing in hand, as every transport
// failure does, and the log says once which check failed, naming the host only.
TEST_F(HttpClientTls, ARefusedCertificateIsLoggedWithTheReason) {
  struct Case {
    Leaf leaf;
    bool trust_ca;
    std::string reason;
  };
  const Case cases[] = {
      {Leaf::SelfSigned, false, "SSL certificate problem: self-signed certificate"},
      {Leaf::ExpiredSignedByCa, true, "SSL certificate problem: certificate has expired"},
      {Leaf::SignedByCa, false, "SSL certificate problem: unable to get local issuer certificate"},
      {Leaf::OtherHost, true, "no alternative certificate subject name matches target host name '127.0.0.1'"},
  };
  auto client = build({});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.leaf));
    const CaVariables ca(c.trust_ca ? "CURL_CA_BUNDLE" : nullptr, certs.ca_file().string());
    korva_testing::FakeTlsServer server(certs, c.leaf);
    logs.clear();
    EXPECT_FALSE(client->get(server.base_url() + "cmd.php?req=SecretRequest0001", {}));
    const auto lines = warnings();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Request to 127.0.0.1 failed: ")) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("SecretRequest0001"), std::string::npos) << lines[0];
  }
}

// The sign-on goes through the same client: its error keeps the usual text, the log tells the reason.
TEST_F(HttpClientTls, ASignOnToASelfSignedServerKeepsTheCoreText) {
  const CaVariables ca;
  korva_testing::FakeTlsServer server(certs, Leaf::SelfSigned);
  sso::Settings settings;
  settings.sso_base = server.base_url();
  settings.web_base = server.base_url();
  sso::set_settings(settings);
  sso::SSOAccount account;
  account.username = "user@example.org";
  account.pw_hash = "abc";
  account.client = build({});
  const auto r = sso::refresh_login(account);
  sso::set_settings({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::connection_failed());
  EXPECT_EQ(r.error().to_string(), "Could not communicate with the server");
  const auto lines = warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("self-signed certificate"), std::string::npos) << lines[0];
}

// A private authority named in any of the variables curl's users set is trusted by the game and sign-on
// client; CURL_CA_BUNDLE comes before SSL_CERT_FILE.
TEST_F(HttpClientTls, APrivateAuthorityNamedInTheEnvironment) {
  korva_testing::FakeTlsServer server(certs, Leaf::SignedByCa);
  auto client = build({});
  {
    const CaVariables none;
    EXPECT_FALSE(client->get(server.base_url(), {}));
  }
  // The same client follows the variables from one request to the next, either way.
  {
    const CaVariables named("CURL_CA_BUNDLE", certs.ca_file().string());
    EXPECT_TRUE(client->get(server.base_url(), {}));
    EXPECT_TRUE(client->get(server.base_url(), {}));
  }
  {
    const CaVariables none;
    EXPECT_FALSE(client->get(server.base_url(), {}));
  }
  for (const auto& [name, value] :
       {std::pair{"CURL_CA_BUNDLE", certs.ca_file()}, std::pair{"SSL_CERT_FILE", certs.ca_file()},
        std::pair{"SSL_CERT_DIR", certs.ca_dir()}}) {
    const CaVariables named(name, value.string());
    auto r = build({})->get(server.base_url(), {});
    ASSERT_TRUE(r) << name << ": " << (warnings().empty() ? "" : warnings().back());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ok");
  }
  const CaVariables both("SSL_CERT_FILE", (dir / "missing.pem").string());
  setenv("CURL_CA_BUNDLE", certs.ca_file().c_str(), 1);
  EXPECT_TRUE(build({})->get(server.base_url(), {}));
}

}  // namespace
}  // namespace korva_sf_core::http_client
