// The JSON form of game commands, driven by the catalogue: one field step per field type serves every
// variant, in the writer and in the reader of both sources.
#include "core/command/command_json.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/command/command_visit.h"
#include "core/json/forms.h"
#include "core/json/value.h"

namespace korva_sf_core::command {

namespace {

using gamestate::GameEnum;
using Json = nlohmann::json;
using Fault = std::optional<std::string>;  // the refusal text, or nothing

// Marks the field types that may be null, and that an object form may leave out.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- the argument records' fields, once for writing and reading ------------------------------------

template <class F>
void record_fields(ShopPosition& r, F&& f) {
  // The order of these calls is the field order for the array form and for naming the first
  // missing field; the names are the JSON keys.
  f("typ", r.typ);
  f("pos", r.pos);
}
// PlayerItemPosition and ItemPosition: the same fields over two place enums.
template <class R, class F>
requires requires(R r) {
  r.place;
}
void record_fields(R& r, F&& f) {
  f("place", r.place);
  f("position", r.position);
}
template <class F>
void record_fields(ItemCommandIdent& r, F&& f) {
  f("typ", r.typ);
  f("full_model_id", r.full_model_id);
  f("price", r.price);
  f("mush_price", r.mush_price);
}
template <class F>
void record_fields(Unlockable& r, F&& f) {
  f("main_ident", r.main_ident);
  f("sub_ident", r.sub_ident);
}
template <class F>
void record_fields(Emblem& r, F&& f) {
  f("raw", r.raw);
}

// Left undefined for other types, so the Record concept below holds just for the types that
// KORVA_RECORD lists.
template <class R>
struct RecordInfo;
// N has to match the number of f calls in the record's record_fields: it sizes the table of filled
// fields and is the length past which an array has a surplus.
#define KORVA_RECORD(R, N)                                  \
  template <>                                               \
  struct RecordInfo<R> {                                    \
    static constexpr std::string_view kText = "struct " #R; \
    static constexpr std::size_t kFields = N;               \
  };
KORVA_RECORD(ShopPosition, 2)
KORVA_RECORD(PlayerItemPosition, 2)
KORVA_RECORD(ItemPosition, 2)
KORVA_RECORD(ItemCommandIdent, 4)
KORVA_RECORD(Unlockable, 2)
KORVA_RECORD(Emblem, 1)
#undef KORVA_RECORD

template <class T>
concept Record = requires {
  RecordInfo<T>::kFields;
};

// ---- writing -------------------------------------------------------------------------------------

template <class T>
Json to_value(const T& v) {
  // bool comes before the integer branches because std::is_integral holds for it too; there, true
  // would be written as the number 1.
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
    return Json(v);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return Json(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return Json(static_cast<std::int64_t>(v));
  } else if constexpr (GameEnum<T>) {
    return Json(std::string(gamestate::variant_name(v)));
  } else if constexpr (IsOptional<T>::value) {
    // An empty optional is written as null, not left out; read() turns null back into an empty
    // one.
    return v ? to_value(*v) : Json(nullptr);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return Json(v);
  } else if constexpr (std::is_same_v<T, Dice>) {
    Json a = Json::array();
    for (auto d : v)
      a.push_back(to_value(d));
    return a;
  } else if constexpr (Record<T>) {
    Json o = Json::object();
    // record_fields takes its record by mutable reference, as the reader fills fields through it,
    // so the const value is copied first.
    T copy = v;
    record_fields(copy, [&](std::string_view name, const auto& f) { o[std::string(name)] = to_value(f); });
    return o;
  } else if constexpr (std::is_same_v<T, gamestate::Dungeon>) {
    Json o = Json::object();
    // The world's name becomes the one key and the inner enum its value, the shape read_dungeon
    // takes apart again: {"Light":"Tower"}.
    std::visit([&](auto d) { o[std::string(gamestate::kind_name(v))] = to_value(d); }, v.value);
    return o;
  } else if constexpr (std::is_same_v<T, EnchantmentIdent>) {
    return Json(static_cast<std::uint64_t>(v.value()));
  } else {
    // A field type that no branch handles stops the build here instead of being written in a wrong
    // form.
    static_assert(std::is_same_v<T, LureSuggestion>);
    return Json(static_cast<std::uint64_t>(v.value));
  }
}

// ---- reading ------------------------------------------------------------------------------------
//
// One reader serves both sources: an in-memory value (members sorted by key, each key once) and
// buffered content (members in text order, a repeated key kept). The content path also takes a struct
// variant as an array of its fields, an empty object as a unit value, and counts a surplus against
// "N elements in sequence" where the value path says "fewer elements in array".

using Buffered = json::BufferedValue;

// read() dereferences the result of EnchantmentIdent::from unchecked, so 0 has to be refused by
// this range before that call.
constexpr json::IntForm kNonzeroU8{"a nonzero u8", 1, 255};
constexpr std::string_view kFewer = "fewer elements in array";
constexpr std::string_view kDiceLength = "an array of length 5";

template <class V>
constexpr bool kContent = std::is_same_v<V, Buffered>;

std::string_view text_of(const Json& v) {
  return v.get_ref<const std::string&>();
}
std::string_view text_of(const Buffered& v) {
  return v.as_string();
}
std::size_t size_of(const Json& v) {
  return v.size();
}
std::size_t size_of(const Buffered& v) {
  // Callers have already found v to be an array or an object; a scalar would wrongly land in
  // as_object().
  return v.is_array() ? v.as_array().size() : v.as_object().size();
}
const Json& element(const Json& v, std::size_t i) {
  return v[i];
}
const Buffered& element(const Buffered& v, std::size_t i) {
  return v.as_array()[i];
}

// The key and value of a one-member object.
std::pair<std::string_view, const Json*> only_member(const Json& v) {
  // Callers check that the size is 1, since the first member is taken without a test for an empty
  // object.
  return {v.begin().key(), &v.begin().value()};
}
std::pair<std::string_view, const Buffered*> only_member(const Buffered& v) {
  const json::Member& m = v.as_object().front();
  return {m.key, &m.value};
}

// Calls f(key, value) for the members in the source's order, up to the first fault.
template <class F>
Fault for_members(const Json& v, F&& f) {
  for (auto it = v.begin(); it != v.end(); ++it)
    if (Fault fault = f(std::string_view(it.key()), it.value())) return fault;
  return std::nullopt;
}
template <class F>
Fault for_members(const Buffered& v, F&& f) {
  for (const json::Member& m : v.as_object())
    if (Fault fault = f(std::string_view(m.key), m.value)) return fault;
  return std::nullopt;
}

// What a variant that carries nothing may hold: null, and on the content path an empty object too.
template <class V>
bool is_unit(const V& v) {
  if constexpr (kContent<V>)
    return v.is_null() || (v.is_object() && v.as_object().empty());
  else
    return v.is_null();
}

// The surplus of an array of n fields.
template <class V>
std::string surplus(std::size_t total, std::size_t n) {
  // Three elements for two fields read "invalid length 3, expected 2 elements in sequence" from
  // content and "invalid length 3, expected fewer elements in array" from a value.
  if constexpr (kContent<V>)
    return json::invalid_length(total, json::elements_in_sequence(n));
  else
    return json::invalid_length(total, kFewer);
}

template <class T>
constexpr json::IntForm int_form(bool index) {
  // The C++ type cannot tell an index from an amount, so the caller says which it is: a refusal
  // then names usize instead of the type's own width.
  if (index) return json::kUsize;
  if constexpr (std::is_same_v<T, std::uint8_t>) return json::kU8;
  if constexpr (std::is_same_v<T, std::uint16_t>) return json::kU16;
  if constexpr (std::is_same_v<T, std::uint32_t>) return json::kU32;
  if constexpr (std::is_same_v<T, std::uint64_t>) return json::kU64;
  if constexpr (std::is_same_v<T, std::int32_t>) return json::kI32;
  return json::kI64;
}

template <class P>
Fault fault_of(P&& parsed) {
  if (parsed) return std::nullopt;
  return std::move(parsed.error().message);
}

template <GameEnum E>
std::vector<std::string_view> names_of() {
  std::vector<std::string_view> names;
  for (const auto& v : gamestate::variants_of<E>())
    names.push_back(v.name);
  return names;
}

// An enum value: its name, or a one-member object of its name and the name's content.
template <class V>
struct Named {
  // Points into the value that was split, so it is valid only as long as that value.
  std::string_view name;
  const V* inner = nullptr;  // the member's value, for the object form
};
template <class V>
Fault split_named(const V& v, Named<V>& out) {
  // The bare string leaves inner null, which is how callers tell "Rock" from {"Rock":null}. The
  // name is not looked up here.
  if (v.is_string()) {
    out.name = text_of(v);
    return std::nullopt;
  }
  if (v.is_object()) {
    if (size_of(v) != 1) return json::invalid_value(json::Unexpected::map(), "map with a single key");
    std::tie(out.name, out.inner) = only_member(v);
    return std::nullopt;
  }
  return json::invalid_type(json::unexpected(v), "string or map");
}

template <GameEnum E, class V>
Fault read_enum(const V& v, E& out) {
  Named<V> named;
  if (Fault f = split_named(v, named)) return f;
  auto e = gamestate::from_name<E>(named.name);
  // The name is settled before the inner value is looked at: {"Stone":5} is refused for Stone, not
  // for the 5.
  if (!e) {
    auto names = names_of<E>();
    return json::unknown_variant(named.name, names);
  }
  if (named.inner && !is_unit(*named.inner))
    return json::invalid_type(json::unexpected(*named.inner), "unit");
  out = *e;
  return std::nullopt;
}

// Declared ahead because records read their fields through it and it reads records in turn.
template <class V, class T>
Fault read(const V& v, T& out, bool index = false);

// Records have no catalogue type text, so their index fields are known by name: pos in
// ShopPosition, position in the two item positions.
bool is_position(std::string_view record_field) {
  return record_field == "pos" || record_field == "position";
}

template <class V, Record R>
Fault read_record(const V& v, R& out) {
  using Info = RecordInfo<R>;
  // Both sources accept the object and the array form here, unlike for a struct variant. On a
  // fault out may be left partly filled, and the command being built from it is dropped.
  if (v.is_object()) {
    std::array<bool, Info::kFields> filled{};
    Fault fault = for_members(v, [&](std::string_view key, const V& value) -> Fault {
      Fault f;
      std::size_t i = 0;
      // Walks all fields to find the one named key, with i as its position. A key that matches
      // none leaves f empty, so its value is skipped unread.
      record_fields(out, [&](std::string_view name, auto& field) {
        if (name == key) {
          // A repeat is refused from its key alone, before its value is looked at.
          f = filled[i] ? json::duplicate_field(name) : read(value, field, is_position(name));
          filled[i] = true;
        }
        ++i;
      });
      return f;
    });
    std::size_t i = 0;
    record_fields(out, [&](std::string_view name, auto&) {
      // A fault from a member goes before a missing field, and of several missing ones the first
      // in field order is named.
      if (!fault && !filled[i]) fault = json::missing_field(name);
      ++i;
    });
    return fault;
  }
  if (v.is_array()) {
    const std::size_t n = size_of(v);
    Fault fault;
    std::size_t i = 0;
    record_fields(out, [&](std::string_view name, auto& f) {
      // The walk over the fields cannot be broken off, so after a fault the remaining calls do
      // nothing.
      if (fault) return;
      if (i >= n)
        fault = json::invalid_length(n, json::with_elements(Info::kText, Info::kFields));
      else
        fault = read(element(v, i), f, is_position(name));
      ++i;
    });
    // Elements are judged before the surplus: ["ExtendedInventory",1,2] for an ItemPosition fails
    // on the name, ["Equipment",1,2] on its length 3.
    if (!fault && n > Info::kFields) fault = surplus<V>(n, Info::kFields);
    return fault;
  }
  return json::invalid_type(json::unexpected(v), Info::kText);
}

template <class V>
Fault read_dungeon(const V& v, gamestate::Dungeon& out) {
  // The places matter: the number found in this list picks the enum at the end, 0 for Light, 1 for
  // Shadow, and Class otherwise.
  static constexpr std::array<std::string_view, 3> kWorlds{"Light", "Shadow", "Class"};
  Named<V> named;
  if (Fault f = split_named(v, named)) return f;
  std::size_t world = 0;
  while (world < kWorlds.size() && kWorlds[world] != named.name)
    ++world;
  if (world == kWorlds.size()) return json::unknown_variant(named.name, kWorlds);
  if (!named.inner) return json::invalid_type(json::Unexpected::unit_variant(), "newtype variant");
  // The argument only brings the enum type; its value is overwritten by read_enum, and out changes
  // only on success.
  auto inner = [&](auto e) -> Fault {
    if (Fault f = read_enum(*named.inner, e)) return f;
    out.value = e;
    return std::nullopt;
  };
  if (world == 0) return inner(gamestate::LightDungeon{});
  if (world == 1) return inner(gamestate::ShadowDungeon{});
  return inner(gamestate::ClassDungeon{});
}

template <class V, class T>
Fault read(const V& v, T& out, bool index) {
  // The type picks one branch at compile time, in step with to_value: what one writes the other
  // must take. index has an effect on unsigned integers alone.
  if constexpr (std::is_same_v<T, bool>) {
    auto r = json::read_bool(v);
    if (r) out = *r;
    return fault_of(std::move(r));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return json::invalid_type(json::unexpected(v), json::kExpectString);
    out = text_of(v);
    return std::nullopt;
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    auto r = json::read_unsigned(v, int_form<T>(index));
    if (r) out = static_cast<T>(*r);
    return fault_of(std::move(r));
  } else if constexpr (std::is_integral_v<T>) {
    auto r = json::read_signed(v, int_form<T>(false));
    if (r) out = static_cast<T>(*r);
    return fault_of(std::move(r));
  } else if constexpr (GameEnum<T>) {
    return read_enum(v, out);
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    // Read into a local first, so a bad value leaves out untouched.
    typename T::value_type inner{};
    if (Fault f = read(v, inner)) return f;
    out = inner;
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!v.is_array()) return json::invalid_type(json::unexpected(v), "a sequence");
    const std::size_t n = size_of(v);
    out.assign(n, std::string());
    for (std::size_t i = 0; i < n; ++i)
      if (Fault f = read(element(v, i), out[i])) return f;
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, Dice>) {
    if (!v.is_array()) return json::invalid_type(json::unexpected(v), kDiceLength);
    const std::size_t n = size_of(v);
    // Length and elements are checked in one pass: four good names fail at the fifth place with
    // length 4, but a bad second name is reported before the missing one.
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i >= n) return json::invalid_length(n, kDiceLength);
      if (Fault f = read_enum(element(v, i), out[i])) return f;
    }
    if (n > out.size()) return surplus<V>(n, out.size());
    return std::nullopt;
  } else if constexpr (Record<T>) {
    return read_record(v, out);
  } else if constexpr (std::is_same_v<T, gamestate::Dungeon>) {
    return read_dungeon(v, out);
  } else if constexpr (std::is_same_v<T, EnchantmentIdent>) {
    auto r = json::read_unsigned(v, kNonzeroU8);
    if (r) out = *EnchantmentIdent::from(static_cast<std::uint8_t>(*r));
    return fault_of(std::move(r));
  } else {
    static_assert(std::is_same_v<T, LureSuggestion>);
    return read(v, out.value);
  }
}

std::span<const std::string_view> variant_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const VariantInfo& v : catalogue())
      n.push_back(v.name);
    return n;
  }();
  return names;
}

// Calls f(field) with the record's field at position i.
template <class Rec, class F>
void with_field(Rec& record, std::size_t i, F&& f) {
  // Fields differ in type and cannot be indexed at run time, so the walk counts up to i; f has to
  // compile for each field type, and an i past the end calls nothing.
  std::size_t k = 0;
  for_each_field(record, [&](std::string_view, auto& field) {
    if (k++ == i) f(field);
  });
}

// The fields of a struct variant from its content: an object by field name, on the content path an
// array of the fields in declaration order as well; no content is the bare name.
template <class V>
json::Parsed<Command> read_struct(Kind kind, const V* content) {
  // A null pointer stands for the bare name, as in "Fight"; a JSON null, as in {"Fight":null},
  // fails the kind check below instead.
  if (!content)
    return json::fail_with(json::invalid_type(json::Unexpected::unit_variant(), "struct variant"));
  const bool as_array = kContent<V> && content->is_array();
  if (!content->is_object() && !as_array)
    return json::fail_with(json::invalid_type(json::unexpected(*content), "struct variant"));
  const VariantInfo& info = variant_info(kind);
  const auto fields = info.fields;
  // The record starts with default values, which is what a field left out of an object keeps.
  return with_default(kind, [&](auto& record) -> json::Parsed<Command> {
    auto read_at = [&](std::size_t i, const V& value) {
      Fault fault;
      // The catalogue writes "Index" as the type of a position, and that text alone selects the
      // usize form.
      with_field(record, i, [&](auto& field) { fault = read(value, field, fields[i].type == "Index"); });
      return fault;
    };
    Fault fault;
    if (as_array) {
      const std::size_t n = size_of(*content);
      for (std::size_t i = 0; i < fields.size() && !fault; ++i) {
        if (i >= n)
          fault = json::invalid_length(
              n, json::with_elements(fmt::format("struct variant Command::{}", info.name), fields.size()));
        else
          fault = read_at(i, element(*content, i));
      }
      if (!fault && n > fields.size()) fault = surplus<V>(n, fields.size());
    } else {
      // One flag per field, so the size must cover the variant with the most fields: i is bounded
      // by fields.size(), not by this array.
      std::array<bool, 5> filled{};
      fault = for_members(*content, [&](std::string_view key, const V& value) -> Fault {
        const std::size_t i = field_from_str(kind, key);
        if (i >= fields.size()) return std::nullopt;  // no field: skipped unread
        if (filled[i]) return json::duplicate_field(fields[i].name);
        filled[i] = true;
        return read_at(i, value);
      });
      std::size_t i = 0;
      // An absent optional is no fault, so {"FinishQuest":{}} gives an empty skip. The array form
      // has no such leave and needs a null in that place.
      for_each_field(record, [&](std::string_view name, auto& field) {
        if (!fault && !filled[i] && !IsOptional<std::decay_t<decltype(field)>>::value)
          fault = json::missing_field(name);
        ++i;
      });
    }
    if (fault) return json::fail_with(std::move(*fault));
    return Command(std::move(record));
  });
}

template <class V>
json::Parsed<Command> read_command(const V& value) {
  std::string_view name;
  const V* content = nullptr;
  if (value.is_string()) {
    name = text_of(value);
  } else if (value.is_object() && size_of(value) == 1) {
    std::tie(name, content) = only_member(value);
  } else if (value.is_object()) {
    return json::fail_with(json::invalid_value(json::Unexpected::map(), "map with a single key"));
  } else {
    return json::fail_with(json::invalid_type(json::unexpected(value), "string or map"));
  }
  // The name is looked up before the content is read, so an unknown name is refused whatever it
  // holds.
  auto kind = kind_from_name(name);
  if (!kind) return json::fail_with(json::unknown_variant(name, variant_names()));
  if (!variant_info(*kind).fields.empty()) return read_struct(*kind, content);
  if (content && !is_unit(*content))
    return json::fail_with(json::invalid_type(json::unexpected(*content), "unit"));
  return with_default(*kind,
                      [](auto& record) -> json::Parsed<Command> { return Command(std::move(record)); });
}

}  // namespace

Json serialize_to_value(const Command& command) {
  const VariantInfo& info = variant_info(command.kind());
  // The bare name is the one form written here, though the reader also takes {"CheckArena":null}.
  if (info.fields.empty()) return Json(std::string(info.name));
  Json fields = Json::object();
  visit(command, [&](const auto& record) {
    for_each_field(record, [&](std::string_view name, const auto& field) {
      fields[std::string(name)] = to_value(field);
    });
  });
  Json out = Json::object();
  out[std::string(info.name)] = std::move(fields);
  return out;
}

std::string serialize_to_text(const Command& command) {
  return serialize_to_value(command).dump();
}

std::size_t field_from_str(Kind kind, std::string_view key) {
  // Without fields the loop ends at once with 0, which equals the field count and so still means
  // no match.
  const auto fields = variant_info(kind).fields;
  std::size_t i = 0;
  while (i < fields.size() && fields[i].name != key)
    ++i;
  return i;
}

json::Parsed<Command> command_from_value(const Json& value) {
  return read_command(value);
}

json::Parsed<Command> deserialize_from_content(const json::BufferedValue& content) {
  return read_command(content);
}

}  // namespace korva_sf_core::command
