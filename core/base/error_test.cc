/*
 * Pins down the error texts byte for byte, along with the rules for joining errors and for finding
 * a cancel. Tables pair an error with its expected display and run it through both to_string() and
 * the fmt formatter. Further tests set the short display against the whole text, for one long
 * outside text and for a long list of parts. The tests share no state, so they can run in any
 * order.
 */
#include "core/base/error.h"

#include <gtest/gtest.h>

namespace korva_sf_core {
namespace {

// Outside texts here stay under the display limit, so these rows show wording and escaping without
// a cut. An empty Multiple still ends in the line feed of its heading, because the separators
// between parts are written apart from it.
TEST(CoreError, Texts) {
  struct Case {
    CoreError error;
    std::string text;
  };
  const Case cases[] = {
      {CoreError::invalid_request("Invalid session id"),
       "Tried to send an invalid request: Invalid session id"},
      {CoreError::empty_response(), "Received an empty response from the server"},
      {CoreError::connection_failed(), "Could not communicate with the server"},
      {CoreError::parse_failed("server version", "abc"),
       "Error parsing the server response because server version had an unexpected value of: abc"},
      {CoreError::server_error("need more gold"), "Server responded with error: need more gold"},
      {CoreError::server_error(""), "Server responded with error: "},
      // The outside text shows its control characters escaped, so that the error stays one line; the
      // rest, UTF-8 and backslashes included, stays as it came.
      {CoreError::server_error("two\nlines\r\ttab \x1b[2J del \x7f, Grüße \\n"),
       "Server responded with error: two\\nlines\\r\\ttab \\u001b[2J del \\u007f, Grüße \\n"},
      {CoreError::parse_failed("server version", "1\n2"),
       "Error parsing the server response because server version had an unexpected value of: 1\\n2"},
      {CoreError::response_too_short("member level", 3, "a\nb"),
       "Tried to access the response for member level at [3] , but the response is too short. The response is: a\\nb"},
      {CoreError::unsupported_version(2000), "The server version 2000 is not supported"},
      {CoreError::response_too_short("member level", 12, "[1, 2]"),
       "Tried to access the response for member level at [12] , but the response is too short. The response is: [1, 2]"},
      {CoreError::multiple({}), "Multiple errors occurred:\n"},
      {CoreError::multiple({CoreError::empty_response(), CoreError::connection_failed()}),
       "Multiple errors occurred:\n"
       "  - Received an empty response from the server\n"
       "  - Could not communicate with the server"},
      // A nested Multiple keeps its own lines without further indentation.
      {CoreError::multiple(
           {CoreError::multiple({CoreError::empty_response(), CoreError::connection_failed()}),
            CoreError::server_error("x")}),
       "Multiple errors occurred:\n"
       "  - Multiple errors occurred:\n"
       "  - Received an empty response from the server\n"
       "  - Could not communicate with the server\n"
       "  - Server responded with error: x"},
      // Its own line breaks stay; the server's are escaped.
      {CoreError::multiple({CoreError::server_error("a\nb"), CoreError::empty_response()}),
       "Multiple errors occurred:\n"
       "  - Server responded with error: a\\nb\n"
       "  - Received an empty response from the server"},
  };
  for (const auto& c : cases) {
    // The formatter renders into a buffer of its own and then formats that as a string, so a plain
    // {} must add nothing to the text.
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

// The limit is 128 bytes of the text as it came. A text of exactly 128 bytes shows in full without
// an ellipsis. With a two-byte character at bytes 127 and 128, counted from zero, a cut at 128
// would split it, so 127 bytes remain.
TEST(CoreError, TheDisplayQuotesOutsideTextsByTheirStartAndRulesReadThemWhole) {
  // The phrase at the end lies 256 KiB in, far past the cut, so a search finds it only in the
  // whole text.
  const std::string huge = std::string(256 * 1024, 'x') + " once per day";
  const std::string start(128, 'x');
  // 127 bytes and a two-byte character across the cut: the cut moves back to the character's start.
  const std::string across = std::string(127, 'a') + "\xc3\xbc" + "tail";
  struct Case {
    CoreError error;
    std::string shown;
  };
  // In the row that starts with a, a line feed and b, those three bytes and 125 x make up the 128
  // kept; the escape then makes the shown part 129 bytes long, before the ellipsis.
  const Case cases[] = {
      {CoreError::server_error(huge), "Server responded with error: " + start + "\u2026"},
      {CoreError::server_error(std::string(128, 'y')),
       "Server responded with error: " + std::string(128, 'y')},
      {CoreError::server_error(across), "Server responded with error: " + std::string(127, 'a') + "\u2026"},
      // Cut first, then escaped: the controls inside the start show escaped, none of the rest shows.
      {CoreError::server_error("a\nb" + huge),
       "Server responded with error: a\\nb" + std::string(125, 'x') + "\u2026"},
      {CoreError::parse_failed("server version", huge),
       "Error parsing the server response because server version had an unexpected value of: " + start +
           "\u2026"},
      {CoreError::response_too_short("member level", 3, huge),
       "Tried to access the response for member level at [3] , but the response is too short. The response is: " +
           start + "\u2026"},
      {CoreError::multiple({CoreError::server_error(huge), CoreError::empty_response()}),
       "Multiple errors occurred:\n  - Server responded with error: " + start +
           "\u2026\n  - Received an empty response from the server"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.shown);
    EXPECT_EQ(fmt::format("{}", c.error), c.shown);
    // The bound covers the fixed wording as well as the cut text, though most rows hold over 256
    // KiB.
    EXPECT_LT(c.error.to_string().size(), 1024u);
  }
  // The words themselves stay whole, so a refusal past the cut is still found.
  const CoreError refused = CoreError::server_error(huge);
  // Rendering cuts a copy, so the stored text is still complete after the displays above.
  EXPECT_EQ(refused.text(), huge);
  EXPECT_EQ(refused.whole_text(), "Server responded with error: " + huge);
  // The refusal is the second part, so this also checks that the request for whole text reaches
  // the parts of a Multiple.
  EXPECT_NE(CoreError::multiple({CoreError::empty_response(), refused}).whole_text().find("once per day"),
            std::string::npos);
}

// Eleven parts go over the limit of eight and eight parts just meet it, which covers both sides of
// the closing count.
TEST(CoreError, AMultipleShowsItsFirstPartsAndCountsTheRest) {
  std::vector<CoreError> parts;
  for (int i = 0; i < 11; ++i)
    parts.push_back(CoreError::server_error(std::to_string(i)));
  // The list is copied in, since it is shortened and used again below.
  const CoreError all = CoreError::multiple(parts);
  std::string shown = "Multiple errors occurred:\n";
  std::string whole = shown;
  for (int i = 0; i < 11; ++i) {
    // The line feed goes in front of each line but the first, as the renderer writes it, so
    // neither text ends in one.
    const std::string line =
        (i > 0 ? "\n" : "") + std::string("  - Server responded with error: ") + std::to_string(i);
    // The limit is written out as 8 here, so a change of kShownParts makes this test fail.
    if (i < 8) shown += line;
    whole += line;
  }
  // 11 parts less the 8 shown leaves 3.
  EXPECT_EQ(all.to_string(), shown + "\n  - \u2026 and 3 more");
  EXPECT_EQ(all.whole_text(), whole);
  // With exactly eight short parts nothing is cut and no count line follows, so the display and
  // the whole text are equal.
  parts.erase(parts.begin() + 8, parts.end());
  EXPECT_EQ(CoreError::multiple(parts).to_string(), CoreError::multiple(parts).whole_text());
}

// A caller can pass its whole list of failures to join() without looking at its length: none is a
// success, one keeps its own kind, and two are wrapped.
TEST(CoreError, JoinKeepsASingleErrorUnwrapped) {
  EXPECT_TRUE(CoreError::join({}).has_value());

  auto one = CoreError::join({CoreError::connection_failed()});
  // The fatal form ends the test here, because error() may be read only when no value is held.
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().kind(), CoreError::Kind::ConnectionFailed);

  auto two = CoreError::join({CoreError::connection_failed(), CoreError::empty_response()});
  ASSERT_FALSE(two.has_value());
  ASSERT_EQ(two.error().kind(), CoreError::Kind::Multiple);
  EXPECT_EQ(two.error().errors().size(), 2u);
  // The second part is still the second error passed in, so joining keeps the order.
  EXPECT_EQ(two.error().errors()[1].kind(), CoreError::Kind::EmptyResponse);
}

// Only the kind decides, not the wording, and a single cancelled part is enough to mark the whole
// Multiple.
TEST(CoreError, OnlyAStopsCancelIsCancelledInAnyPart) {
  const CoreError cancel = CoreError::cancelled("cancelled: the bot is stopping");
  EXPECT_TRUE(cancel.was_cancelled());
  // The cancel comes second, so the search must go on past a part that was not cancelled.
  EXPECT_TRUE(CoreError::multiple({CoreError::server_error("need more gold"), cancel}).was_cancelled());
  // The words of a refusal that names a cancel are the game's, not a stop's.
  EXPECT_FALSE(CoreError::server_error("cancelled: the bot is stopping").was_cancelled());
  // This error displays the same opening words as a cancel, yet its kind keeps it apart.
  EXPECT_FALSE(CoreError::connection_failed().was_cancelled());
  EXPECT_FALSE(
      CoreError::multiple({CoreError::server_error("a"), CoreError::empty_response()}).was_cancelled());
}

}  // namespace
}  // namespace korva_sf_core
