#include "app/platform/web_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/fake_tls_server.h"
#include "testing/proxy_variables.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::web {
namespace {

// Plain http is allowed to a loopback host only, and the host is the one the URL names, not a prefix of
// its text: a name that merely starts like a loopback address can point anywhere.
TEST(WebClientScheme, PlainHttpOnlyToALoopbackHost) {
  struct Case {
    const char* url;
    bool loopback;  // plain http to loopback allowed
    bool plain;     // plain http to any host allowed
    bool want;
  };
  const Case cases[] = {
      {"https://example.com/x", false, false, true},
      {"http://127.0.0.1:8080/redeem", true, false, true},
      {"http://127.255.3.4/", true, false, true},
      {"http://localhost", true, false, true},
      {"http://localhost:9/x", true, false, true},
      {"http://LocalHost/x", true, false, true},
      {"http://[::1]:9/x", true, false, true},
      {"http://user:pw@127.0.0.1:9/x", true, false, true},
      {"http://127.0.0.1:9/x", false, false, false},
      // Near misses: names that look local, other addresses, and user information before another host.
      {"http://127.0.0.1.example/", true, false, false},
      {"http://127.0.0.1.nip.example/redeem", true, false, false},
      {"http://localhost.example/", true, false, false},
      {"http://localhost./", true, false, false},
      {"http://[::1].example/", true, false, false},
      {"http://[::2]/", true, false, false},
      {"http://[::ffff:127.0.0.1]/", true, false, false},
      {"http://128.0.0.1/", true, false, false},
      {"http://10.0.0.1/", true, false, false},
      {"http://127.0.0.1@evil.example/", true, false, false},
      {"http://127.0.0.1:80@evil.example/", true, false, false},
      {"http://localhost@evil.example/", true, false, false},
      {"http://[::1]@evil.example/", true, false, false},
      {"http://evil.example/127.0.0.1", true, false, false},
      {"http://evil.example#@127.0.0.1/", true, false, false},
      {"http://", true, false, false},
      {"ftp://127.0.0.1/", true, false, false},
      {"http://evil.example/", false, true, true},
      {"ftp://evil.example/", true, true, false},
      // A scheme in any letter case is the same scheme.
      {"HTTPS://example.com/x", false, false, true},
      {"Https://example.com/x", false, false, true},
      {"HTTP://LOCALHOST:9/x", true, false, true},
      {"Http://127.0.0.1/x", true, false, true},
      {"HTTP://evil.example/", false, true, true},
      {"HTTP://evil.example/", true, false, false},
      {"HTTP://127.0.0.1/x", false, false, false},
      {"HTTPSX://example.com/x", true, true, false},
      {"example.com/x", true, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scheme_allowed(c.url, c.loopback, c.plain), c.want)
        << c.url << " loopback " << c.loopback << " plain " << c.plain;
}

TEST(WebClientScheme, ANearMissIsRefusedBeforeAnythingIsSent) {
  korva_testing::FakeServer local;
  local.start();
  Request request;
  request.method = "POST";
  request.url = "http://127.0.0.1.nip.example/redeem";
  request.body = "paymentstring=1_2_3_1";
  request.allow_loopback_http = true;
  auto refused = perform(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "only https addresses are allowed");
  EXPECT_EQ(refused.error().status, 0);

  request.url = local.base_url() + "/redeem";
  auto sent = perform(request);
  ASSERT_TRUE(sent) << sent.error().text;
  EXPECT_EQ(local.requests().size(), 1u);

  request.url = "HTTP" + local.base_url().substr(4) + "/redeem";
  auto upper = perform(request);
  ASSERT_TRUE(upper) << request.url << ": " << upper.error().text;
  EXPECT_EQ(local.requests().size(), 2u);
}

// A private authority named in any of the variables curl's users set is trusted, and without one the
// machine's store alone counts.
TEST(WebClientTls, APrivateAuthorityNamedInTheEnvironment) {
  using korva_testing::CaVariables;
  using Leaf = korva_testing::TestCertificates::Leaf;
  korva_testing::TempDir dir;
  const korva_testing::TestCertificates certs(dir.path());
  korva_testing::FakeTlsServer server(certs, Leaf::SignedByCa);
  Request request;
  request.url = server.base_url() + "x";
  request.total_timeout = std::chrono::milliseconds(10'000);
  {
    const CaVariables none;
    auto r = perform(request);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("unable to get local issuer certificate"), std::string::npos)
        << r.error().text;
  }
  for (const auto& [name, value] :
       {std::pair{"CURL_CA_BUNDLE", certs.ca_file()}, std::pair{"SSL_CERT_FILE", certs.ca_file()},
        std::pair{"SSL_CERT_DIR", certs.ca_dir()}}) {
    const CaVariables named(name, value.string());
    auto r = perform(request);
    ASSERT_TRUE(r) << name << ": " << r.error().text;
    EXPECT_EQ(r->status, 200) << name;
    EXPECT_EQ(r->body, "ok") << name;
  }
}

// The node's own requests take their proxy as the game client does: the record's credentials over those
// written into the address, a refusal told as the proxy's, HTTP_PROXY read without an account proxy.
TEST(WebClientProxy, CredentialsRefusalAndEnvironmentAsTheGameClients) {
  korva_testing::FakeGameServer server;
  server.set_handler([](const korva_testing::RawRequest&) { return korva_testing::FakeAnswer{200, "ok"}; });
  server.start();
  korva_testing::FakeProxy proxy(korva_testing::FakeProxy::Kind::Http);
  proxy.accept_only("new", "pw");
  proxy.start();
  const std::string shown = proxy.url();
  Request request;
  request.url = server.base_url() + "page";
  request.allow_loopback_http = true;
  request.proxy = korva_sf_core::ProxySpec{"http://old:x@" + shown.substr(7), "new", "pw"};
  auto r = perform(request);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(proxy.seen().back().proxy_authorization, "Basic bmV3OnB3");

  request.proxy->username.reset();
  r = perform(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "the proxy " + shown + " refused the credentials (407)");
  EXPECT_EQ(proxy.seen().back().proxy_authorization, "Basic b2xkOng=");

  request.proxy.reset();
  const korva_testing::ProxyVariables variables({{"HTTP_PROXY", "http://new:pw@" + shown.substr(7)}});
  const std::size_t before = proxy.seen().size();
  r = perform(request);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(proxy.seen().size(), before + 1);
}

// Run in a child process: uses up its open files, sends one request, frees them; 0 when the request
// failed for want of a descriptor and said so as the game client does.
int request_without_descriptors(const std::string& url) {
  Request request;
  request.url = url;
  request.allow_loopback_http = true;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  // A request first, to a closed port: the threads that carry requests start with descriptors to spare.
  Request closed = request;
  closed.url = "http://127.0.0.1:1/x";
  if (perform(closed)) return 4;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> taken;
  for (int fd = 0; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
    taken.push_back(fd);
  auto answer = perform(request);
  for (int fd : taken)
    ::close(fd);
  if (answer) return 2;
  return answer.error().text == korva_sf_core::http_client::kTooManyOpenFiles ? 0 : 3;
}

TEST(WebClientDescriptors, ARequestWithoutADescriptorLeftSaysSo) {
  // A forked child could find a lock of the server's threads held for ever: it starts the test anew.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  korva_testing::FakeServer server;
  server.server().Get(
      "/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  // The child ran this test from its start, server included: it stops that server before it exits, so
  // that no thread of it outlives the test.
  EXPECT_EXIT(
      {
        const int status = request_without_descriptors(server.base_url() + "/x");
        server.stop();
        std::exit(status);
      },
      ::testing::ExitedWithCode(0), "");
  // With descriptors to spare, the same request is answered.
  Request request;
  request.url = server.base_url() + "/x";
  request.allow_loopback_http = true;
  auto answer = perform(request);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, "ok");
}

}  // namespace
}  // namespace korva_sf_lib::web
