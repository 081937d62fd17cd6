/*
 * Pins down how a request becomes a URL under each protocol, which protocols a host gets, and what
 * the flavours report. The tests go from parsing a host, through the choice of protocol, to the
 * exact characters of the encoded request, then to the pieces underneath: padding, number format
 * and the rewrite of answers. Settings and learned endpoints are shared by the whole process, so
 * the fixture sets them up before each test and clears them after it. The fixed ciphertexts hold
 * only for the default keys and IVs.
 */
#include "core/protocol/protocol.h"

#include <gtest/gtest.h>

#include "core/base/escape.h"
#include "core/protocol/flavour.h"

namespace korva_sf_core::protocol {
namespace {

// For texts that must parse. Texts that must be refused go to Url::parse directly, as in the first
// test below.
Url url(std::string_view text) {
  auto u = Url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return *u;
}

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProtocolSettings s;
    // The defaults list no private-server hosts, so the tests name their own. Keys and IVs stay at
    // their defaults, on which the expected ciphertexts rest.
    s.private_server_hosts = {"pandora.example", "play.pandora.example"};
    set_settings(s);
    reset_learned_protocols();
  }
  void TearDown() override {
    // Defaults again, so that a test outside this fixture does not see the hosts listed above.
    set_settings({});
    reset_learned_protocols();
  }
};

TEST_F(ProtocolTest, UrlParserNormalisesHostAndPath) {
  EXPECT_EQ(url("HTTP://S1.SFGame.NET").text(), "http://s1.sfgame.net/");
  EXPECT_EQ(url("http://s1.sfgame.net").host(), "s1.sfgame.net");
  // No scheme is guessed for a bare host name, and an http URL without a host is refused.
  EXPECT_FALSE(Url::parse("s1.sfgame.net").has_value());
  EXPECT_FALSE(Url::parse("http://").has_value());
}

// Labels are compared whole and counted from the right: "sfgame.net.evil.org" has "evil" in second
// place, and "sfgame" alone has no second label. The closing dot of "s1.sfgame." leaves an empty
// last label, which puts "sfgame" second.
TEST_F(ProtocolTest, OfficialHostsByTheirSecondLabel) {
  struct Case {
    const char* url;
    bool official;
  } cases[] = {
      {"https://s12.sfgame.net", true},  {"https://a.b.sfgame.de/", true},
      {"https://sfgame.com", true},      {"https://sfgame", false},
      {"https://s1.sfgames.net", false}, {"https://sfgame.net.evil.org", false},
      {"https://s1.sfgame.", true},      {"https://pandora.example", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_official_host(url(c.url)), c.official) << c.url;
}

TEST_F(ProtocolTest, ProtocolsToTryFollowHostAndLearning) {
  using V = std::vector<const Protocol*>;
  EXPECT_EQ(protocols_to_try(url("https://s1.sfgame.net")), V{&modern()});
  EXPECT_EQ(protocols_to_try(url("https://PLAY.pandora.example")), V{&legacy_pandorasf()});
  // An unknown host gets both protocols, and the comparison covers their order: the plain one
  // first.
  EXPECT_EQ(protocols_to_try(url("http://10.0.0.1:8080/")), (V{&modern(), &legacy_default()}));
  // Learned under the host alone, yet it applies to the URL with port 8080: the port is no part of
  // the record's key.
  learn_protocol("10.0.0.1", "req.php");
  EXPECT_EQ(protocols_to_try(url("http://10.0.0.1:8080/")), V{&legacy_default()});
  learn_protocol("10.0.0.1", "cmd.php");
  EXPECT_EQ(protocols_to_try(url("http://10.0.0.1:8080/")), V{&modern()});
  // An endpoint that neither protocol uses narrows nothing down, so both are tried again.
  learn_protocol("10.0.0.1", "other.php");
  EXPECT_EQ(protocols_to_try(url("http://10.0.0.1:8080/")), (V{&modern(), &legacy_default()}));
  // What was learned never overrides the operator's or the private-server software's hosts.
  learn_protocol("pandora.example", "cmd.php");
  EXPECT_EQ(protocols_to_try(url("https://pandora.example")), V{&legacy_pandorasf()});
}

TEST_F(ProtocolTest, ModernUrlByteForByte) {
  Url base = url("http://127.0.0.1:1234");
  // The sid parameter is filled from crypto_id. The session id "s", the key "k" and the request
  // number 1 appear nowhere in the plain URL.
  RequestParts parts{base, "PlayerBeerBuy:hello", "s", "0-00000000000000", "k", 1};
  EXPECT_EQ(modern().encode_request(parts),
            "http://127.0.0.1:1234/cmd.php?req=PlayerBeerBuy&params=aGVsbG8=&sid=0-00000000000000");
  // A command without a colon and one with nothing after it give the same URL, with params present
  // but empty.
  parts.request_text = "Poll";
  EXPECT_EQ(modern().encode_request(parts),
            "http://127.0.0.1:1234/cmd.php?req=Poll&params=&sid=0-00000000000000");
  parts.request_text = "Poll:";
  EXPECT_EQ(modern().encode_request(parts),
            "http://127.0.0.1:1234/cmd.php?req=Poll&params=&sid=0-00000000000000");
  // A base whose path does not end in '/' gets the endpoint glued to its last segment.
  Url sub = url("http://127.0.0.1:1234/game");
  RequestParts p2{sub, "A:", "", "c", "", 1};
  EXPECT_EQ(modern().encode_request(p2), "http://127.0.0.1:1234/gamecmd.php?req=A&params=&sid=c");
}

TEST_F(ProtocolTest, ModernCommandNameCannotAddQueryParameters) {
  Url base = url("http://h.example/");
  // The name ends at the first ':', so everything before it is escaped as one value: '&', '=', '#'
  // and the space cannot start a second sid. The argument "1" becomes "MQ==", whose '=' padding
  // stays unescaped.
  RequestParts parts{base, "Evil&sid=x#y z:1", "", "c", "", 1};
  EXPECT_EQ(modern().encode_request(parts),
            "http://h.example/cmd.php?req=Evil%26sid%3Dx%23y%20z&params=MQ==&sid=c");
}

TEST_F(ProtocolTest, Base64UrlAlphabetWithPadding) {
  // These two bytes give the 6-bit values 62, 63 and 60, so they cover both characters in which
  // the URL alphabet differs from the usual one: "+/8=" there, "-_8=" here.
  EXPECT_EQ(escape::base64_url("\xfb\xff"), "-_8=");
  // Five bytes make one full group of three and a rest of two: 4 + 4 characters, the last being
  // one '='.
  EXPECT_EQ(escape::base64_url("12345").size(), 8u);
  EXPECT_EQ(escape::base64_url("12345").back(), '=');
  EXPECT_EQ(escape::base64_url(""), "");
}

TEST_F(ProtocolTest, LegacyCiphertextForAKnownSession) {
  Url base = url("http://10.0.0.1/");
  // Kept in a named string because RequestParts only borrows its texts; a temporary would be gone
  // before the encoder reads it.
  const std::string zero(32, '0');
  // The session id, a '|' and the 14 characters of the command make 47, padded to 48. Three blocks
  // give the 64 base64 characters that follow the crypto id in req.
  RequestParts parts{base, "PlayerBeerBuy:", zero, "0-00000000000000", settings().default_crypto_key, 7};
  EXPECT_EQ(
      legacy_url(parts, settings().default_crypto_key, settings().default_iv, 0.25),
      "http://10.0.0.1/req.php?req=0-00000000000000N6o8U5G6nT18dYV1BuiAn7LZ0KtjzXODh9gH2MhEu2yxpJnsTYCnHJQpFgIAcCr3&rnd=0.2500000&c=7");
}

TEST_F(ProtocolTest, LegacyKeyChoice) {
  Url base = url("https://pandora.example/");
  RequestParts parts{
      base, "PlayerBeerBuy:", "abcdefabcdefabcdefabcdefabcdef12", "7-abc", settings().default_crypto_key, 3};
  // Still the default key: the value's own key.
  std::string u = legacy_pandorasf().encode_request(parts);
  // encode_request takes no rnd from the caller, so only the parts around its decimals can be
  // compared.
  EXPECT_TRUE(u.starts_with(
      "https://pandora.example/req.php?req=7-abcKb9POFcvZopOXva-p0QvHgbC4Rn11Hds8gerKbF5I-EydmN7y-BOQRPjfNP_aNeS&rnd=0."))
      << u;
  EXPECT_TRUE(u.ends_with("&c=3"));
  // A handed-out 16-byte key wins with either value; any other length is ignored.
  const std::string handed = "0123456789abcdef";
  parts.crypto_key = handed;
  // The handed-out key replaces only the key; the IV is still the one belonging to this protocol.
  std::string expected = escape::base64_url(
      legacy_encrypt("abcdefabcdefabcdefabcdefabcdef12|PlayerBeerBuy:", handed, settings().pandora_iv));
  EXPECT_NE(legacy_pandorasf().encode_request(parts).find(expected), std::string::npos);
  parts.crypto_key = "short";
  // Falling back to the protocol's own key shows in the ciphertext, which begins as it did for the
  // default key.
  EXPECT_NE(legacy_pandorasf().encode_request(parts).find("Kb9POFcvZopOXva"), std::string::npos);
}

TEST_F(ProtocolTest, LegacyPaddingToWholeBlocks) {
  const std::string key = "0123456789abcdef";
  // A text that already fills its blocks gets no extra one, unlike with PKCS#7 padding, which
  // would make this 48 bytes.
  EXPECT_EQ(legacy_encrypt(std::string(32, 'a'), key, key).size(), 32u);
  // 33 bytes lack 15 to the next multiple of 16, so padding by hand must give the same ciphertext.
  EXPECT_EQ(legacy_encrypt(std::string(33, 'a'), key, key),
            legacy_encrypt(std::string(33, 'a') + std::string(15, '|'), key, key));
  EXPECT_EQ(legacy_encrypt(std::string(33, 'a'), key, key).size(), 48u);
}

TEST_F(ProtocolTest, RndHasSevenDecimals) {
  EXPECT_EQ(format_rnd(0.0), "0.0000000");
  EXPECT_EQ(format_rnd(0.12345678), "0.1234568");
  // Rounding may carry into the whole part, so a value below 1 can still be written as 1.
  EXPECT_EQ(format_rnd(0.99999999), "1.0000000");
}

// Only a value with a '/' is a list, so "b:false" and "x:true" stay. One element that is neither a
// signed 64-bit number nor a lowercase boolean, such as "yes", a lone "-", a space or
// 9223372036854775808, leaves its whole list alone, while an empty last element does no harm.
// Numbers keep their spelling, "+5" included.
TEST_F(ProtocolTest, BooleanRewrite) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a:1/true/&b:false", "a:1/1/&b:false"},
      {"a:1/yes/true", "a:1/yes/true"},
      {"a:1/2/3", "a:1/2/3"},
      {"x:true&a:9223372036854775807/false", "x:true&a:9223372036854775807/0"},
      {"x:true&a:9223372036854775808/false", "x:true&a:9223372036854775808/false"},
      {"x:true&a:-9223372036854775808/false", "x:true&a:-9223372036854775808/0"},
      {"a:-/false", "a:-/false"},
      {"a:True/false", "a:True/false"},
      {"a:+5/ /true", "a:+5/ /true"},
      {"plain&a:+5/-3/true", "plain&a:+5/-3/1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rewrite_booleans(c.in), c.out) << c.in;
}

TEST_F(ProtocolTest, OperationsOfBothProtocols) {
  EXPECT_EQ(modern().fmt(), "Modern");
  EXPECT_EQ(modern().endpoint(), "cmd.php");
  EXPECT_EQ(modern().name(), "the official servers");
  EXPECT_EQ(legacy_pandorasf().name(), "PandoraSF");
  EXPECT_EQ(legacy_default().name(), "the original encrypted protocol");
  EXPECT_EQ(legacy_default().endpoint(), "req.php");
  // The debug text must not give away the key.
  EXPECT_EQ(legacy_default().fmt().find(settings().default_crypto_key), std::string::npos);
  EXPECT_EQ(modern().rules(), ServerRules::all_off());
  EXPECT_EQ(legacy_default().rules(), ServerRules::all_on());
  std::vector<std::int64_t> state;
  // The plain protocol hands the answer back as it came, booleans in lists included.
  EXPECT_EQ(modern().answer_hook("a:1/true", state), "a:1/true");
}

TEST_F(ProtocolTest, FlavoursFollowHostAndLearning) {
  EXPECT_EQ(&server_flavour(url("https://s1.sfgame.net")), &official_flavour());
  learn_protocol("s1.sfgame.net", "req.php");
  // Compared by address: even a learned "req.php" does not move an operator host to another
  // flavour.
  EXPECT_EQ(&server_flavour(url("https://s1.sfgame.net")), &official_flavour());
  EXPECT_EQ(&server_flavour(url("https://pandora.example")), &pandora_flavour());
  const Url other = url("http://10.1.2.3/");
  // Nothing learned yet counts like "cmd.php": all rules off. Only "req.php" turns them on here.
  EXPECT_EQ(server_flavour(other).rules(), ServerRules::all_off());
  learn_protocol("10.1.2.3", "req.php");
  EXPECT_EQ(server_flavour(other).rules(), ServerRules::all_on());
  learn_protocol("10.1.2.3", "cmd.php");
  EXPECT_EQ(server_flavour(other).rules(), ServerRules::all_off());
  // A URL without a host has no record to look up and gets the same rules as an unlearned host.
  EXPECT_EQ(server_flavour(url("file:///tmp/x")).rules(), ServerRules::all_off());
}

TEST_F(ProtocolTest, FlavourTexts) {
  EXPECT_EQ(official_flavour().fmt(), "Official");
  EXPECT_EQ(official_flavour().name(), "official");
  EXPECT_EQ(pandora_flavour().name(), "PandoraSF");
  EXPECT_EQ(unknown_flavour(true).name(), "private server");
  EXPECT_EQ(
      unknown_flavour(false).fmt(),
      "Unknown { rules: ServerRules { one_thing_at_a_time: false, guild_upgrade_cost: AsListed, sessionid_invalid_may_be_a_refusal: false, quest_finish_needs_update: false } }");
  EXPECT_EQ(
      ServerRules::all_on().fmt(),
      "ServerRules { one_thing_at_a_time: true, guild_upgrade_cost: AlwaysMushrooms, sessionid_invalid_may_be_a_refusal: true, quest_finish_needs_update: true }");
  ServerFeatures pandora = pandora_flavour().features();
  // Features are compared by position, so adding or moving one shifts this table as well as the
  // indexes 11 and 12 used below.
  ServerFeatures expected = {false, true, true, true, true,  true, false,
                             false, true, true, true, false, false};
  EXPECT_EQ(pandora, expected);
  EXPECT_FALSE(unknown_flavour(false).features()[11]);
  EXPECT_TRUE(unknown_flavour(false).features()[12]);
  for (bool f : official_flavour().features())
    EXPECT_TRUE(f);
}

}  // namespace
}  // namespace korva_sf_core::protocol
