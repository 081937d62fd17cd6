// An outside text shown to the operator is masked whole before any cut: a secret across the cut, just
// before or past it, never shows even in part, wherever the text is shown; a cut never splits a character.
#include "core/base/text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/base/log_secrets.h"
#include "core/base/utf8.h"
#include "core/base/wire.h"
#include "core/gamestate/unlockables.h"
#include "core/session/session.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace korva_sf_core::misc {
namespace {

using korva_testing::LogCapture;

// The first stretch of four bytes of `secret` (in any letter case) that `text` shows; empty when none.
std::string secret_stretch_in(std::string_view text, std::string_view secret) {
  const std::string folded = lower_ascii(text);
  for (std::size_t at = 0; at + 4 <= secret.size(); ++at) {
    const std::string part = lower_ascii(secret.substr(at, 4));
    if (folded.find(part) != std::string::npos) return part;
  }
  return {};
}

// Whether every byte of `text` belongs to a whole UTF-8 character: no cut split one.
bool whole_characters(std::string_view text) {
  char32_t cp = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = unicode::utf8_sequence(text, at, cp);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string percent_encoded(std::string_view text) {
  std::string out;
  for (char c : text)
    out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  return out;
}

TEST(Shown, CutsTheMaskedTextAtACharacterStart) {
  const std::string secret = "Zq7Wm3Xk9Pv2Ty6R";  // masked while the scope lives
  log::SecretScope scope({&secret});
  const std::string e_acute = "\xc3\xa9";
  struct Case {
    std::string_view what;
    std::string text;
    std::size_t limit;
    std::string bytes_cut;  // Shown::cut(limit, "|")
    std::string chars_cut;  // Shown::cut_chars(limit, "|")
  };
  const Case cases[] = {
      {"short: whole, no mark", "abc", 8, "abc", "abc"},
      {"a two-byte character across the cut", "abcdefg" + e_acute + "xyz", 8, "abcdefg|",
       "abcdefg" + e_acute + "|"},
      {"a character ending at the cut", "abcdef" + e_acute + "xyz", 8, "abcdef" + e_acute + "|",
       "abcdef" + e_acute + "x|"},
      {"a stray byte counts as one character",
       "\xff\xfe"
       "abcdefgh",
       8,
       "\xff\xfe"
       "abcdef|",
       "\xff\xfe"
       "abcdef|"},
      {"a secret across the cut", "0123" + secret + "tail", 8, "0123<red|", "0123<red|"},
      {"a secret starting at the cut", "01234567" + secret, 8, "01234567|", "01234567|"},
      {"a secret just before the cut: masked, the text fits", "ab" + secret + "cd", 16, "ab<redacted>cd",
       "ab<redacted>cd"},
      {"a secret %-encoded across the cut", "01" + percent_encoded(secret), 8, "01<redac|", "01<redac|"},
      {"masked, then a character across the cut", secret + "ab" + e_acute, 13, "<redacted>ab|",
       "<redacted>ab" + e_acute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Shown shown(c.text);
    EXPECT_EQ(shown.cut(c.limit, "|"), c.bytes_cut);
    EXPECT_EQ(shown.cut_chars(c.limit, "|"), c.chars_cut);
  }
  // Without a scope the text is as it came.
  const std::string elsewhere = [&] {
    std::string out;
    std::thread([&] { out = Shown(secret).cut(8); }).join();
    return out;
  }();
  EXPECT_EQ(elsewhere, secret.substr(0, 8) + "\u2026");
}

// Every kind of place that shows outside words short: an echoed field, an error's display, the debug
// preview of an answer, the request journal and a log line that quotes a server's value by its start.
TEST(Shown, NoPlaceThatCutsOutsideWordsShowsASecretCutThrough) {
  const std::string session_id = "4f1c9e2ab7d03658e91f04c2ab7de365";
  log::SecretScope scope({&session_id});
  LogCapture logs;
  const korva_testing::FakeClock clock{korva_testing::utc_date(2024, 3, 5, 7, 8, 9)};
  const struct {
    std::string_view place;
    std::size_t cut;  // in bytes of the words
    std::function<std::string(const std::string& words)> show;
  } places[] = {
      {"an echoed field", kEchoedBytes, [](const std::string& w) { return echoed(w); }},
      {"an error's display", kEchoedBytes,
       [](const std::string& w) { return CoreError::server_error(w).to_string(); }},
      {"the answer's preview", 500, [](const std::string& w) { return session::body_preview(w); }},
      {"the request journal", 16384,
       [&](const std::string& w) {
         const auto entry = nlohmann::json::parse(wire::format_entry("c", "in", "Update", w, clock));
         return entry["body"].get<std::string>();
       }},
      {"a log line quoting a value by its start", 64,
       [&](const std::string& w) {
         gamestate::unlockables::reset_seen_legendaries();
         logs.clear();
         gamestate::note_legendaries(w);
         const auto lines = logs.messages("korva_sf_core::gamestate");
         return lines.empty() ? std::string() : lines.front();
       }},
  };
  const struct {
    std::string_view form;
    std::string value;
  } forms[] = {{"as it is", session_id},
               {"upper case", "4F1C9E2AB7D03658E91F04C2AB7DE365"},
               {"%-encoded", percent_encoded(session_id)}};
  for (const auto& place : places) {
    for (const auto& form : forms) {
      const std::size_t len = form.value.size();
      const struct {
        std::string_view where;
        std::size_t at;  // where the secret begins in the words
      } spots[] = {{"across the cut", place.cut - len / 2},
                   {"its first bytes before the cut", place.cut - 3},
                   {"ending at the cut", place.cut - len},
                   {"just past the cut", place.cut},
                   {"after a character across the cut", place.cut + 1}};
      for (const auto& spot : spots) {
        if (spot.at > place.cut + 1) continue;  // the secret is longer than the place's cut
        SCOPED_TRACE(fmt::format("{}, {} {}", place.place, form.form, spot.where));
        // A two-byte character straddles the cut where the secret does not begin there.
        std::string words(spot.at, '~');
        if (spot.at > place.cut) words.replace(place.cut - 1, 2, "\xc3\xa9");
        words += form.value + std::string(64, '~');
        const std::string shown = place.show(words);
        EXPECT_NE(shown.find("~~~~"), std::string::npos) << "the words were shown nowhere: " << shown;
        EXPECT_EQ(secret_stretch_in(shown, session_id), "") << shown;
        EXPECT_TRUE(whole_characters(shown)) << shown;
        EXPECT_EQ(shown.find("\\x"), std::string::npos) << "a character was cut through: " << shown;
      }
    }
  }
  gamestate::unlockables::reset_seen_legendaries();
}

}  // namespace
}  // namespace korva_sf_core::misc
