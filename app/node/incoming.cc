/*
 * Turns one line of JSON into an Incoming, driven by a static table that gives each kind its tag
 * and its ordered fields. The tag is read straight from the text while the other values are
 * buffered, because in an object the tag may come last. Once the value has closed, the buffered
 * values go through one typed store step, shared by the object and the array form, and trailing
 * text is looked at last. A separate, more lenient scan pulls the raw id out of a line without
 * needing the rest of it to parse.
 */
#include "app/node/incoming.h"

#include <array>
#include <nlohmann/json.hpp>
#include <span>

#include "app/config/bot_config.h"
#include "app/node/outgoing.h"
#include "core/command/command.h"
#include "core/command/command_json.h"
#include "core/json/forms.h"
#include "core/json/reader.h"

namespace korva_sf_lib::node {
namespace json = korva_sf_core::json;
using json::BufferedValue;
using json::Parsed;
using Kind = Incoming::Kind;

namespace {

// Selects the reader that store uses. Apart from Text, each type has a single destination in
// Incoming, so a second field of such a type in one kind would overwrite the first.
enum class Type { Text, Bool, Account, Config, Command, Any };

// The place in KindInfo::fields matters as much as the name: the object form matches a field by
// name, the array form by its position after the tag.
struct Field {
  std::string_view name;
  Type type;
  bool required;
  // Where the value goes.
  enum Slot { AccountSlot, AccountId, CharId, ConfigSlot, CommandSlot, Id, Name, Args, WithLookup } slot;
};

struct KindInfo {
  std::string_view tag;
  std::string_view name;  // as in "Incoming::Stop"
  std::vector<Field> fields;
};

// An entry's index is the integer value of its Kind, so entries must stand in the order of the
// enumerators: Stop is 4 and kinds()[4] holds "stop". Moving one alone would give a tag the wrong
// kind. The order of the fields is the element order of the array form and also decides which
// missing field is named first.
const std::array<KindInfo, 11>& kinds() {
  using F = Field;
  static const std::array<KindInfo, 11> k{{
      {"add_account", "AddAccount", {F{"account", Type::Account, true, F::AccountSlot}}},
      {"remove_account", "RemoveAccount", {F{"account_id", Type::Text, true, F::AccountId}}},
      {"login", "Login", {F{"account_id", Type::Text, true, F::AccountId}}},
      {"start",
       "Start",
       {F{"account_id", Type::Text, true, F::AccountId}, F{"char_id", Type::Text, true, F::CharId},
        F{"config", Type::Config, false, F::ConfigSlot}}},
      {"stop",
       "Stop",
       {F{"account_id", Type::Text, true, F::AccountId}, F{"char_id", Type::Text, true, F::CharId}}},
      {"config",
       "Config",
       {F{"account_id", Type::Text, true, F::AccountId}, F{"char_id", Type::Text, true, F::CharId},
        F{"config", Type::Config, true, F::ConfigSlot}}},
      {"game_command",
       "GameCommand",
       {F{"account_id", Type::Text, true, F::AccountId}, F{"char_id", Type::Text, true, F::CharId},
        F{"command", Type::Command, true, F::CommandSlot}}},
      {"query",
       "Query",
       {F{"id", Type::Text, true, F::Id}, F{"account_id", Type::Text, true, F::AccountId},
        F{"char_id", Type::Text, true, F::CharId}, F{"name", Type::Text, true, F::Name},
        F{"args", Type::Any, false, F::Args}}},
      {"perform",
       "Perform",
       {F{"id", Type::Text, true, F::Id}, F{"account_id", Type::Text, true, F::AccountId},
        F{"char_id", Type::Text, true, F::CharId}, F{"name", Type::Text, true, F::Name},
        F{"args", Type::Any, false, F::Args}}},
      {"snapshot",
       "Snapshot",
       {F{"account_id", Type::Text, true, F::AccountId}, F{"char_id", Type::Text, true, F::CharId},
        F{"with_lookup", Type::Bool, false, F::WithLookup}}},
      {"shutdown", "Shutdown", {}},
  }};
  return k;
}

std::array<std::string_view, 11> tags() {
  std::array<std::string_view, 11> t{};
  for (std::size_t i = 0; i < t.size(); ++i)
    t[i] = kinds()[i].tag;
  return t;
}

// Each value is read in full before it is assigned, so a failed read leaves m as it was. The slot
// is consulted for Text alone.
Parsed<void> store(const Field& f, BufferedValue v, Incoming& m) {
  switch (f.type) {
    case Type::Text: {
      // A text slot that is none of the three tested below lands in name, so a new one needs its
      // own arm.
      auto s = json::read_string(v);
      if (!s) return json::fail_with(std::move(s).error());
      (f.slot == Field::AccountId ? m.account_id
       : f.slot == Field::CharId  ? m.char_id
       : f.slot == Field::Id      ? m.id
                                  : m.name) = std::move(*s);
      return {};
    }
    case Type::Bool: {
      auto b = json::read_bool(v);
      if (!b) return json::fail_with(std::move(b).error());
      m.with_lookup = *b;
      return {};
    }
    case Type::Account: {
      auto a = AccountSpec::deserialize_content(v);
      if (!a) return json::fail_with(std::move(a).error());
      m.account = std::move(*a);
      return {};
    }
    case Type::Config: {
      // In "start" null means that no settings are given.
      if (!f.required && v.is_null()) {
        m.config.reset();
        return {};
      }
      // A null for the "config" kind, where the field is required, gets this far and is judged by
      // BotConfig.
      auto c = config::BotConfig::deserialize_content(std::move(v));
      if (!c) return json::fail_with(std::move(c).error());
      m.config = std::make_shared<config::BotConfig>(std::move(*c));
      return {};
    }
    case Type::Command: {
      auto c = korva_sf_core::command::deserialize_from_content(v);
      if (!c) return json::fail_with(std::move(c).error());
      m.game_command = std::make_shared<const korva_sf_core::command::Command>(std::move(*c));
      return {};
    }
    case Type::Any:
      m.args = std::move(v);
      return {};
  }
  return {};
}

// Errors come in the order of the line: a bad value or a repeated field ends the read at once, and
// missing fields are looked for afterwards. With {"cmd":"stop","account_id":7} the error is the
// type of account_id, not the absent char_id.
Parsed<Incoming> fields_from_object(const KindInfo& info, Kind kind, BufferedValue::Object members) {
  Incoming m;
  m.kind = kind;
  std::vector<bool> seen(info.fields.size(), false);
  for (auto& member : members) {
    std::size_t idx = info.fields.size();
    for (std::size_t i = 0; i < info.fields.size(); ++i)
      if (member.key == info.fields[i].name) idx = i;
    // An index equal to the field count means that no name matched: unknown members are skipped,
    // even repeated ones.
    if (idx == info.fields.size()) continue;
    if (seen[idx]) return json::fail_with(json::duplicate_field(info.fields[idx].name));
    seen[idx] = true;
    if (auto e = store(info.fields[idx], std::move(member.value), m); !e)
      return json::fail_with(std::move(e).error());
  }
  for (std::size_t i = 0; i < info.fields.size(); ++i)
    if (info.fields[i].required && !seen[i]) return json::fail_with(json::missing_field(info.fields[i].name));
  return m;
}

Parsed<Incoming> fields_from_array(const KindInfo& info, Kind kind, BufferedValue::Array elements) {
  Incoming m;
  m.kind = kind;
  const std::size_t n = elements.size();
  const std::size_t k = info.fields.size();
  for (std::size_t i = 0; i < std::min(n, k); ++i)
    if (auto e = store(info.fields[i], std::move(elements[i]), m); !e)
      return json::fail_with(std::move(e).error());
  // A short array passes if the fields left over are optional. A query has k = 5: with n = 4 just
  // args is unset, with n = 3 the loop stops at name and reports length 3 against 5 elements.
  for (std::size_t i = n; i < k; ++i) {
    if (info.fields[i].required) {
      std::string what = "struct variant Incoming::" + std::string(info.name);
      return json::fail_with(json::invalid_length(n, json::with_elements(what, k)));
    }
  }
  if (n > k) return json::fail_with(json::invalid_length(n, json::elements_in_sequence(k)));
  return m;
}

// The tag at the reader's position.
Parsed<std::size_t> read_tag(json::Reader& r) {
  auto s = r.read_string_view("variant identifier");
  if (!s) return json::fail_with(std::move(s).error());
  const auto t = tags();
  for (std::size_t i = 0; i < t.size(); ++i)
    if (*s == t[i]) return i;
  return json::fail_with(r.error_here(json::unknown_variant(*s, std::span<const std::string_view>(t))));
}

}  // namespace

namespace {

// The text of the scalar at the reader's position, as the line holds it; none for an array, an object or
// a value that does not read to its end (the ',' or the bracket after it).
std::optional<std::string> scalar_text(json::Reader& r, std::string_view line) {
  const int c = r.peek();
  if (c == '[' || c == '{' || c == json::Reader::kEnd) return std::nullopt;
  const std::size_t begin = r.offset();
  if (!r.skip_value()) return std::nullopt;
  // Taken before the next peek, so blanks ahead of the comma stay out of the text. For 4x the
  // value ends after the 4, and the x that follows makes the result none.
  const std::size_t end = r.offset();
  if (const int after = r.peek(); after != ',' && after != '}' && after != ']') return std::nullopt;
  return std::string(line.substr(begin, end - begin));
}

}  // namespace

// Stops at the id and does not check "cmd" in the object form, so a line that parse_incoming
// refuses can still yield one.
std::optional<std::string> id_of_line(std::string_view line) {
  json::Reader r(line);
  auto form = r.begin_record({});
  if (!form) return std::nullopt;
  if (*form == json::Reader::Container::Array) {
    auto first = r.next_element();
    if (!first || !*first) return std::nullopt;
    // The tag is needed here because an array has no names: the second element is an id for these
    // two kinds, but the account id for "stop".
    auto tag = r.read_string_view();
    if (!tag || (*tag != "query" && *tag != "perform")) return std::nullopt;
    auto second = r.next_element();
    if (!second || !*second) return std::nullopt;
    return scalar_text(r, line);
  }
  // The members up to the first "id"; what comes after it does not matter.
  while (true) {
    auto key = r.next_key();
    if (!key || !*key) return std::nullopt;
    const bool id = **key == "id";
    if (!r.colon()) return std::nullopt;
    if (id) return scalar_text(r, line);
    // An "id" inside a nested value is passed over with that value, so it cannot be taken for the
    // line's own.
    if (!r.skip_nested_value()) return std::nullopt;
  }
}

std::string_view tag_of(Kind kind) {
  return kinds()[static_cast<std::size_t>(kind)].tag;
}

Parsed<Incoming> parse_incoming(std::string_view line) {
  json::Reader r(line);
  auto form = r.begin_record("internally tagged enum Incoming");
  if (!form) return json::fail_with(std::move(form).error());

  std::optional<std::size_t> tag;
  // A placeholder: both branches below replace it or return.
  Parsed<Incoming> result = json::fail_with(std::string());
  if (*form == json::Reader::Container::Object) {
    BufferedValue::Object members;
    while (true) {
      auto key = r.next_key();
      if (!key) return json::fail_with(std::move(key).error());
      if (!*key) break;
      if (**key == "cmd") {
        if (tag) return json::fail_with(r.error_here(json::duplicate_field("cmd")));
        if (auto c = r.colon(); !c) return json::fail_with(std::move(c).error());
        auto t = read_tag(r);
        if (!t) return json::fail_with(std::move(t).error());
        tag = *t;
        continue;
      }
      // The tag may not have been seen yet, so members are kept whatever their name, repeats
      // included, and fields_from_object sorts them out.
      std::string name(**key);
      if (auto c = r.colon(); !c) return json::fail_with(std::move(c).error());
      auto v = r.parse_value();
      if (!v) return json::fail_with(std::move(v).error());
      members.push_back(json::Member{std::move(name), std::move(*v)});
    }
    if (auto e = r.end_object(); !e) return json::fail_with(std::move(e).error());
    if (!tag) return json::fail_with(r.error_here(json::missing_field("cmd")));
    const auto kind = static_cast<Kind>(*tag);
    // Shutdown has no fields, so whatever else the object holds is ignored. The array form does go
    // through fields_from_array, which refuses ["shutdown",1].
    result = kind == Kind::Shutdown ? Parsed<Incoming>(Incoming{})
                                    : fields_from_object(kinds()[*tag], kind, std::move(members));
  } else {
    auto first = r.next_element();
    if (!first) return json::fail_with(std::move(first).error());
    // The closing bracket is consumed before the error is made, so [] is reported at column 2.
    if (!*first) {
      (void)r.end_array();
      return json::fail_with(r.error_here(json::missing_field("cmd")));
    }
    auto t = read_tag(r);
    if (!t) return json::fail_with(std::move(t).error());
    BufferedValue::Array elements;
    while (true) {
      auto more = r.next_element();
      if (!more) return json::fail_with(std::move(more).error());
      if (!*more) break;
      auto v = r.parse_value();
      if (!v) return json::fail_with(std::move(v).error());
      elements.push_back(std::move(*v));
    }
    if (auto e = r.end_array(); !e) return json::fail_with(std::move(e).error());
    result = fields_from_array(kinds()[*t], static_cast<Kind>(*t), std::move(elements));
  }
  // A field error takes precedence over trailing text, which is looked for only once the fields
  // have been accepted.
  if (!result) return result;
  if (auto f = r.finish(); !f) return json::fail_with(std::move(f).error());
  return result;
}

}  // namespace korva_sf_lib::node
