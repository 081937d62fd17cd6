// The settings record read from a settings file's JSON text, in object or array form, straight from the
// text reader (no intermediate tree). Errors carry the line and column of the fault.
#include <string>
#include <vector>

#include "app/config/files.h"
#include "app/config/records.h"
#include "core/json/reader.h"

namespace korva_sf_lib::config {
namespace {

namespace json = korva_sf_core::json;
using json::Parsed;
using json::Reader;
using json::Syntax;

// Reads one value of each field type from the reader's place.
class TextSource {
 public:
  // Keeps only a reference, so the reader must outlive this object. Each read continues where the
  // previous one stopped.
  explicit TextSource(Reader& r) : r_(r) {}

  Parsed<void> read(bool& out) { return take(r_.read_bool(), out); }
  Parsed<void> read(std::uint8_t& out) { return take_unsigned(json::kU8, out); }
  Parsed<void> read(std::uint16_t& out) { return take_unsigned(json::kU16, out); }
  Parsed<void> read(std::uint32_t& out) { return take_unsigned(json::kU32, out); }
  Parsed<void> read(std::uint64_t& out) { return take_unsigned(json::kU64, out); }
  // The cast does no range check of its own; it relies on the form passed to the reader to bound
  // the value, as take_unsigned does for the unsigned widths.
  Parsed<void> read(std::int32_t& out) {
    auto v = r_.read_signed(json::kI32);
    if (!v) return json::fail_with(std::move(v).error());
    out = static_cast<std::int32_t>(*v);
    return {};
  }
  Parsed<void> read(double& out) { return take(r_.read_float(), out); }
  Parsed<void> read(std::string& out) { return take(r_.read_string(), out); }

  // A choice: a string holding a name, or an object whose one key is the name and whose value is null.
  template <class E>
  requires std::is_enum_v<E> Parsed<void> read(E& out) {
    // The next character alone picks the branch: a quote means a bare name, an opening brace the
    // object form, and end of input gets its own error, apart from the one for any other
    // character.
    const int c = r_.peek();
    if (c == '"') {
      auto name = r_.read_string_view();
      if (!name) return json::fail_with(std::move(name).error());
      return take_variant(*name, out);
    }
    if (c == Reader::kEnd) return json::fail_with(r_.syntax_at_next(Syntax::EofWhileParsingValue));
    if (c != '{') return json::fail_with(r_.syntax_at_next(Syntax::ExpectedSomeValue));
    if (auto open = r_.begin_object("unit"); !open) return open;
    auto key = r_.next_key();
    if (!key) return json::fail_with(std::move(key).error());
    if (!*key) return json::fail_with(r_.syntax_at_next(Syntax::ExpectedSomeValue));
    // The name is resolved before the colon is read, so {"Nope": 5} fails on the name and not on
    // the 5. From here on `out` is already set, even if a later step fails.
    if (auto v = take_variant(**key, out); !v) return v;
    if (auto colon = r_.colon(); !colon) return colon;
    auto null = r_.take_null();
    if (!null) return json::fail_with(std::move(null).error());
    if (!*null) return json::fail_with(r_.invalid_type("unit"));
    // After the null only the closing brace may follow, so a second member such as in {"Arena":
    // null, "Quest": null} is refused at the comma.
    if (r_.peek() != '}') return json::fail_with(r_.syntax_at_next(Syntax::ExpectedSomeValue));
    return r_.end_object();
  }

  template <class T>
  Parsed<void> read(std::vector<T>& out) {
    // Elements are appended without clearing `out`, so the caller has to hand in an empty list.
    // After a failure the elements read before it are still there.
    if (auto open = r_.begin_array("a sequence"); !open) return open;
    for (;;) {
      auto more = r_.next_element();
      if (!more) return json::fail_with(std::move(more).error());
      if (!*more) break;
      // A fresh value-initialised element each round keeps a record that leaves out optional
      // fields from inheriting those of the element before it.
      T element{};
      if (auto v = read(element); !v) return v;
      out.push_back(std::move(element));
    }
    return r_.end_array();
  }

  Parsed<void> read(LevelMap& out) {
    if (auto open = r_.begin_object("a map"); !open) return open;
    for (;;) {
      auto key = r_.next_key();
      if (!key) return json::fail_with(std::move(key).error());
      if (!*key) break;
      // Kept as a string of its own because the name is needed again after the colon and the level
      // have been read.
      std::string name(**key);
      if (auto colon = r_.colon(); !colon) return colon;
      std::uint32_t level = 0;
      if (auto v = read(level); !v) return v;
      // A repeated name is no error here, unlike a repeated record field: {"Wall": 3, "Wall": 10}
      // ends with 10.
      out.insert_or_assign(std::move(name), level);
    }
    return r_.end_object();
  }

  Parsed<void> read(ModulePair& out) {
    constexpr std::string_view kTuple = "a tuple of size 2";
    if (auto open = r_.begin_array(kTuple); !open) return open;
    BotModule* parts[] = {&out.first, &out.second};
    for (std::size_t i = 0; i < 2; ++i) {
      auto more = r_.next_element();
      if (!more) return json::fail_with(std::move(more).error());
      // The index doubles as the number of names found: ["Quest"] fails with length 1, and [] with
      // length 0.
      if (!*more) return json::fail_with(r_.positioned(json::Error{json::invalid_length(i, kTuple)}));
      if (auto v = read(*parts[i]); !v) return v;
    }
    return r_.end_array();  // a third name: "trailing characters"
  }

  template <detail::IsRecord R>
  Parsed<void> read(R& out) {
    using Rec = detail::Record<R>;
    constexpr std::size_t n = Rec::fields.size();
    auto form = r_.begin_record(Rec::name);
    if (!form) return json::fail_with(std::move(form).error());
    // In array form the position selects the field: element 0 goes to fields[0], and so on. An
    // array that ends early is an error for a record with required fields; otherwise the remaining
    // fields stay as they were in `out`.
    if (*form == Reader::Container::Array) {
      for (std::size_t i = 0; i < n; ++i) {
        auto more = r_.next_element();
        if (!more) return json::fail_with(std::move(more).error());
        if (!*more) {
          if (!Rec::required) break;
          return fail_here(json::invalid_length(i, json::with_elements(Rec::name, n)));
        }
        // Rec::field hands member i to the lambda with its real type, so overload resolution picks
        // the matching read, which may recurse into lists or further records.
        if (auto v = Rec::field(out, i, [&](auto& f) { return read(f); }); !v) return v;
      }
      return r_.end_array();  // a surplus value: "trailing characters"
    }
    std::array<bool, n> seen{};
    for (;;) {
      auto key = r_.next_key();
      if (!key) return json::fail_with(std::move(key).error());
      if (!*key) break;
      // An unknown key yields n, one past the last field, so the i < n test must come before
      // seen[i]. Unknown keys are never marked and may therefore repeat.
      const std::size_t i = detail::record_field<R>(**key);
      if (i < n && seen[i]) return fail_here(json::duplicate_field(Rec::fields[i]));
      if (auto colon = r_.colon(); !colon) return colon;
      if (i == n) {
        // The value has to be consumed even though it is dropped; otherwise the next next_key()
        // would start on it.
        if (auto skip = r_.skip_value(); !skip) return skip;
        continue;
      }
      if (auto v = Rec::field(out, i, [&](auto& f) { return read(f); }); !v) return v;
      seen[i] = true;
    }
    // Checked before the closing brace is consumed. With several fields missing, the first in
    // declaration order is reported, whatever the order of keys in the text.
    if (Rec::required) {
      for (std::size_t i = 0; i < n; ++i) {
        if (!seen[i]) return fail_here(json::missing_field(Rec::fields[i]));
      }
    }
    return r_.end_object();
  }

 private:
  // Assigns only after the check, so a failed scalar read leaves the field as it was.
  template <class T, class U>
  static Parsed<void> take(Parsed<U> v, T& out) {
    if (!v) return json::fail_with(std::move(v).error());
    out = std::move(*v);
    return {};
  }
  template <class T>
  Parsed<void> take_unsigned(const json::IntForm& form, T& out) {
    auto v = r_.read_unsigned(form);
    if (!v) return json::fail_with(std::move(v).error());
    out = static_cast<T>(*v);
    return {};
  }
  template <class E>
  Parsed<void> take_variant(std::string_view name, E& out) {
    auto v = detail::variant_from_name<E>(name);
    // Only the message of the lookup's error is kept; fail_here builds a new error around it with
    // the reader's position.
    if (!v) return fail_here(std::move(v).error().message);
    out = *v;
    return {};
  }
  // The position is the reader's at the time of the call, so call this before reading any further.
  tl::unexpected<json::Error> fail_here(std::string message) const {
    return json::fail_with(r_.positioned(json::Error{std::move(message)}));
  }

  Reader& r_;
};

// Turns a runtime index into a typed member: with_field calls the lambda with the member itself,
// and its type selects the TextSource overload.
Parsed<void> read_field(TextSource& src, BotConfig& c, std::uint16_t index) {
  return detail::with_field(c, index, [&](auto& f) -> Parsed<void> { return src.read(f); });
}

// The object form, the reader standing after the '{'; leaves the closing '}' to the caller.
Parsed<BotConfig> visit_map(Reader& r) {
  TextSource src(r);
  BotConfig c{};
  detail::Seen seen;
  for (;;) {
    auto key = r.next_key();
    if (!key) return json::fail_with(std::move(key).error());
    if (!*key) break;
    const std::uint16_t field = field_from_str(**key);
    if (field == kUnknownField) {
      if (auto colon = r.colon(); !colon) return json::fail_with(std::move(colon).error());
      if (auto skip = r.skip_value(); !skip) return json::fail_with(std::move(skip).error());
      continue;
    }
    // Tested before the value is read, so a repeated setting fails at its key, even if both values
    // are equal.
    if (seen[field]) {
      return json::fail_with(r.positioned(json::Error{json::duplicate_field(setting_keys()[field].name)}));
    }
    if (auto colon = r.colon(); !colon) return json::fail_with(std::move(colon).error());
    if (auto v = read_field(src, c, field); !v) return json::fail_with(std::move(v).error());
    seen.set(field);
  }
  // Has to follow the loop, since it needs the finished `seen`. A setting absent from the text is
  // not an error at this level.
  detail::complete_from_defaults(c, seen);
  return c;
}

// The array form, the reader standing after the '['; reads at most 500 elements and leaves the rest
// (the closing ']' or a surplus) to the caller.
Parsed<BotConfig> visit_seq(Reader& r) {
  TextSource src(r);
  BotConfig c{};
  detail::Seen seen;
  for (std::uint16_t field = 0; field < kSettingCount; ++field) {
    auto more = r.next_element();
    if (!more) return json::fail_with(std::move(more).error());
    // A short array is accepted: with 3 elements, fields 0 to 2 are marked and the rest are left
    // to complete_from_defaults.
    if (!*more) break;
    if (auto v = read_field(src, c, field); !v) return json::fail_with(std::move(v).error());
    seen.set(field);
  }
  detail::complete_from_defaults(c, seen);
  return c;
}

}  // namespace

Parsed<BotConfig> parse_config(std::string_view text) {
  Reader r(text);
  auto form = r.begin_record("struct BotConfig");
  if (!form) return json::fail_with(std::move(form).error());
  // Both visitors stop before the closing bracket, so the matching end call below must follow. For
  // an array that call also meets any surplus element.
  auto record = *form == Reader::Container::Object ? visit_map(r) : visit_seq(r);
  if (!record) return record;
  auto end = *form == Reader::Container::Object ? r.end_object() : r.end_array();
  if (!end) return json::fail_with(std::move(end).error());
  // Text left over after the record makes the whole parse fail, even though the record itself was
  // read.
  if (auto rest = r.finish(); !rest) return json::fail_with(std::move(rest).error());
  return record;
}

}  // namespace korva_sf_lib::config
