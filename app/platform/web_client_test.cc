#include "app/platform/web_client.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/fake_server.h"
#include "testing/fake_tls_server.h"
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

}  // namespace
}  // namespace korva_sf_lib::web
