// The JSON form of game commands, driven by the catalogue: one field step per field type serves every
// variant.
#include "core/command_json.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/command_visit.h"
#include "core/json/forms.h"
#include "core/json/value.h"

namespace korva_sf_core::command {

namespace {

using gamestate::GameEnum;
using Json = nlohmann::json;
using Fault = std::optional<std::string>;  // the refusal text, or nothing

// Lets to_value and read give optional fields their null form, and lets read_struct accept an
// object that leaves such a field out.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- the argument records' fields, once for writing and reading ------------------------------------

template <class F>
void record_fields(ShopPosition& r, F&& f) {
  // The order of the calls is part of the format: read_record fills the array form by position, so
  // element 0 goes to typ and element 1 to pos.
  f("typ", r.typ);
  f("pos", r.pos);
}
// PlayerItemPosition and ItemPosition: the same fields over two place enums.
template <class R, class F>
requires requires(R r) {
  r.place;
}
// The constraint admits only types with a place member, which keeps this template out of the way
// of the overloads for the other records.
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

// Left undefined in general, so that the Record concept below holds only for the types listed with
// KORVA_RECORD. The count N must equal the number of f calls in that type's record_fields, because
// read_record sizes its array of filled flags and checks array lengths with it.
template <class R>
struct RecordInfo;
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
  // bool has to be tested before the integers: it is an unsigned integral type in C++, and the
  // next branch would write true as 1.
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
    return Json(v);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return Json(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return Json(static_cast<std::int64_t>(v));
  } else if constexpr (GameEnum<T>) {
    return Json(std::string(gamestate::variant_name(v)));
  } else if constexpr (IsOptional<T>::value) {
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
    // record_fields takes a mutable reference because reading shares it, so a const record is
    // copied before it is walked.
    T copy = v;
    record_fields(copy, [&](std::string_view name, const auto& f) { o[std::string(name)] = to_value(f); });
    return o;
  } else if constexpr (std::is_same_v<T, gamestate::Dungeon>) {
    // One member, the kind's name, holding the dungeon's own name: the shape read_dungeon takes
    // apart again.
    Json o = Json::object();
    std::visit([&](auto d) { o[std::string(gamestate::kind_name(v))] = to_value(d); }, v.value);
    return o;
  } else if constexpr (std::is_same_v<T, EnchantmentIdent>) {
    return Json(static_cast<std::uint64_t>(v.value()));
  } else {
    // A field type with no branch above stops the build here, so a new type in the catalogue needs
    // a branch both here and in read.
    static_assert(std::is_same_v<T, LureSuggestion>);
    return Json(static_cast<std::uint64_t>(v.value));
  }
}

// ---- reading -------------------------------------------------------------------------------------

constexpr json::IntForm kNonzeroU8{"a nonzero u8", 1, 255};
// The "expected" half of the refusal for an array that is too long; the length found is passed
// beside it.
constexpr std::string_view kFewer = "fewer elements in array";
constexpr std::string_view kDiceLength = "an array of length 5";

// Picks the accepted range and its wording from the field's type. An index field gets the usize
// form whatever its integer type, and a type not named here falls through to the i64 form.
template <class T>
constexpr json::IntForm int_form(bool index) {
  if (index) return json::kUsize;
  if constexpr (std::is_same_v<T, std::uint8_t>) return json::kU8;
  if constexpr (std::is_same_v<T, std::uint16_t>) return json::kU16;
  if constexpr (std::is_same_v<T, std::uint32_t>) return json::kU32;
  if constexpr (std::is_same_v<T, std::uint64_t>) return json::kU64;
  if constexpr (std::is_same_v<T, std::int32_t>) return json::kI32;
  return json::kI64;
}

// Keeps only the error text of a parse result. Callers take the value out first, since they hand
// the result over by move.
template <class P>
Fault fault_of(P&& parsed) {
  if (parsed) return std::nullopt;
  return std::move(parsed.error().message);
}

// Collects the accepted names for the text of an unknown-variant refusal.
template <GameEnum E>
std::vector<std::string_view> names_of() {
  std::vector<std::string_view> names;
  for (const auto& v : gamestate::variants_of<E>())
    names.push_back(v.name);
  return names;
}

// An enum value: its name, or a one-member object of its name and null.
struct Named {
  // A view into the JSON string or object key it came from, so the JSON value must outlive this
  // record.
  std::string_view name;
  const Json* inner = nullptr;  // the member's value, for the object form
};
Fault split_named(const Json& v, Named& out) {
  if (v.is_string()) {
    out.name = v.get_ref<const std::string&>();
    return std::nullopt;
  }
  if (v.is_object()) {
    // An empty object is refused here too, which makes the begin() calls below valid.
    if (v.size() != 1) return json::invalid_value(json::Unexpected::map(), "map with a single key");
    out.name = v.begin().key();
    out.inner = &v.begin().value();
    return std::nullopt;
  }
  return json::invalid_type(json::unexpected(v), "string or map");
}

// Accepts "X" and the object form with X holding null as the same value. The name is checked
// before the content, so an unknown name is reported even when its content is wrong as well. On a
// fault, out keeps its old value.
template <GameEnum E>
Fault read_enum(const Json& v, E& out) {
  Named named;
  if (Fault f = split_named(v, named)) return f;
  auto e = gamestate::from_name<E>(named.name);
  if (!e) {
    auto names = names_of<E>();
    return json::unknown_variant(named.name, names);
  }
  if (named.inner && !named.inner->is_null())
    return json::invalid_type(json::unexpected(*named.inner), "unit");
  out = *e;
  return std::nullopt;
}

// Declared ahead because read and read_record call each other; the default for index can stand
// only here.
template <class T>
Fault read(const Json& v, T& out, bool index = false);

template <Record R>
Fault read_record(const Json& v, R& out) {
  using Info = RecordInfo<R>;
  Fault fault;
  if (v.is_object()) {
    // One flag per field, by its position in record_fields. Members with an unknown name match no
    // field and are passed over.
    std::array<bool, Info::kFields> filled{};
    for (auto it = v.begin(); it != v.end() && !fault; ++it) {
      std::size_t i = 0;
      record_fields(out, [&](std::string_view name, auto& f) {
        if (!fault && name == it.key()) {
          // Positions are told apart by field name, as the records have no catalogue entry with a
          // type to look up.
          fault = read(it.value(), f, name == "pos" || name == "position");
          filled[i] = true;
        }
        ++i;
      });
    }
    if (fault) return fault;
    // Runs only after every member has been read, so a bad value is reported before a missing
    // field. Unlike read_struct, it makes no exception for optional fields.
    std::size_t i = 0;
    record_fields(out, [&](std::string_view name, auto&) {
      if (!fault && !filled[i]) fault = json::missing_field(name);
      ++i;
    });
    return fault;
  }
  if (v.is_array()) {
    std::size_t i = 0;
    record_fields(out, [&](std::string_view name, auto& f) {
      if (fault) return;
      // With two fields and a one-element array, the first field is read, then i = 1 reaches the
      // size and the refusal gives length 1.
      if (i >= v.size())
        fault = json::invalid_length(v.size(), json::with_elements(Info::kText, Info::kFields));
      else
        fault = read(v[i], f, name == "pos" || name == "position");
      ++i;
    });
    // Surplus elements are refused only after the fields have been read, so a fault in one of the
    // first elements takes precedence.
    if (!fault && v.size() > Info::kFields) fault = json::invalid_length(v.size(), kFewer);
    return fault;
  }
  return json::invalid_type(json::unexpected(v), Info::kText);
}

Fault read_dungeon(const Json& v, gamestate::Dungeon& out) {
  // The position found here selects the enum type at the end of the function: "Shadow" gives world
  // 1 and so ShadowDungeon. Keep the two in step.
  static constexpr std::array<std::string_view, 3> kWorlds{"Light", "Shadow", "Class"};
  Named named;
  if (Fault f = split_named(v, named)) return f;
  std::size_t world = 0;
  while (world < kWorlds.size() && kWorlds[world] != named.name)
    ++world;
  if (world == kWorlds.size()) return json::unknown_variant(named.name, kWorlds);
  // A bare "Light" names a world but no dungeon in it, so the object form is required.
  if (!named.inner) return json::invalid_type(json::Unexpected::unit_variant(), "newtype variant");
  // The argument only carries the enum type to read; its value is overwritten by read_enum before
  // it is stored.
  auto inner = [&](auto e) -> Fault {
    if (Fault f = read_enum(*named.inner, e)) return f;
    out.value = e;
    return std::nullopt;
  };
  if (world == 0) return inner(gamestate::LightDungeon{});
  if (world == 1) return inner(gamestate::ShadowDungeon{});
  return inner(gamestate::ClassDungeon{});
}

// The mirror of to_value, with its branches in the same order; here too bool must come before the
// unsigned integers. The index flag affects only unsigned fields.
template <class T>
Fault read(const Json& v, T& out, bool index) {
  if constexpr (std::is_same_v<T, bool>) {
    auto r = json::read_bool(v);
    if (r) out = *r;
    return fault_of(std::move(r));
  } else if constexpr (std::is_same_v<T, std::string>) {
    auto r = json::read_string(v);
    if (r) out = std::move(*r);
    return fault_of(std::move(r));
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
    // Read into a local first, so that a refused value leaves out as it was.
    typename T::value_type inner{};
    if (Fault f = read(v, inner)) return f;
    out = inner;
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!v.is_array()) return json::invalid_type(json::unexpected(v), "a sequence");
    out.clear();
    for (const Json& e : v) {
      // The element is added empty and filled in place. A fault leaves the list partly filled,
      // which does no harm as read_struct then drops the whole record.
      out.emplace_back();
      if (Fault f = read(e, out.back())) return f;
    }
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, Dice>) {
    if (!v.is_array()) return json::invalid_type(json::unexpected(v), kDiceLength);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The length is tested as the loop goes, so an unknown name at index 0 of a short array is
      // reported rather than the length. With three good elements the refusal comes at i = 3.
      if (i >= v.size()) return json::invalid_length(v.size(), kDiceLength);
      if (Fault f = read_enum(v[i], out[i])) return f;
    }
    if (v.size() > out.size()) return json::invalid_length(v.size(), kFewer);
    return std::nullopt;
  } else if constexpr (Record<T>) {
    return read_record(v, out);
  } else if constexpr (std::is_same_v<T, gamestate::Dungeon>) {
    return read_dungeon(v, out);
  } else if constexpr (std::is_same_v<T, EnchantmentIdent>) {
    auto r = json::read_unsigned(v, kNonzeroU8);
    // kNonzeroU8 has already limited the number to 1 to 255, so the cast loses nothing and from is
    // never given 0.
    if (r) out = *EnchantmentIdent::from(static_cast<std::uint8_t>(*r));
    return fault_of(std::move(r));
  } else {
    static_assert(std::is_same_v<T, LureSuggestion>);
    return read(v, out.value);
  }
}

// Built once, on the first call, and kept in a static, so the returned span stays valid after the
// call.
std::span<const std::string_view> variant_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const VariantInfo& v : catalogue())
      n.push_back(v.name);
    return n;
  }();
  return names;
}

// The fields of a struct variant from the object of its content (or nothing: the bare name).
json::Parsed<Command> read_struct(Kind kind, const Json* content) {
  if (!content)
    return json::fail_with(json::invalid_type(json::Unexpected::unit_variant(), "struct variant"));
  if (!content->is_object())
    return json::fail_with(json::invalid_type(json::unexpected(*content), "struct variant"));
  // Parallel to for_each_field: both follow the catalogue's declaration order, so one counter i
  // serves the record's fields and these entries.
  const auto fields = variant_info(kind).fields;
  return with_default(kind, [&](auto& record) -> json::Parsed<Command> {
    // One flag per field, with room for five: a variant with more fields in command.def needs a
    // larger array here.
    std::array<bool, 5> filled{};
    Fault fault;
    for (auto it = content->begin(); it != content->end() && !fault; ++it) {
      std::size_t i = 0;
      for_each_field(record, [&](std::string_view name, auto& field) {
        if (!fault && name.size() == it.key().size() && name == it.key()) {
          // The catalogue's type name decides this, because an index may share its C++ type with
          // ordinary numbers.
          fault = read(it.value(), field, fields[i].type == "Index");
          filled[i] = true;
        }
        ++i;
      });
    }
    std::size_t i = 0;
    for_each_field(record, [&](std::string_view name, auto& field) {
      // An absent optional field is no fault: it keeps the empty value that with_default gave it.
      if (!fault && !filled[i] && !IsOptional<std::decay_t<decltype(field)>>::value)
        fault = json::missing_field(name);
      ++i;
    });
    if (fault) return json::fail_with(std::move(*fault));
    return Command(std::move(record));
  });
}

}  // namespace

// A command with quest_pos 0 and overwrite_inv true gives an object whose one member, the variant
// name, holds both fields. nlohmann::json sorts object keys, so overwrite_inv is written before
// quest_pos, whatever the declaration order.
Json serialize_to_value(const Command& command) {
  const VariantInfo& info = variant_info(command.kind());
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
  // dump throws if a string field is not valid UTF-8.
  return serialize_to_value(command).dump();
}

// Settles the name first and looks at the content only once the variant is known, since the
// catalogue decides whether fields are needed. The name is a view into value.
json::Parsed<Command> command_from_value(const Json& value) {
  std::string_view name;
  const Json* content = nullptr;
  if (value.is_string()) {
    name = value.get_ref<const std::string&>();
  } else if (value.is_object() && value.size() == 1) {
    name = value.begin().key();
    content = &value.begin().value();
  } else if (value.is_object()) {
    return json::fail_with(json::invalid_value(json::Unexpected::map(), "map with a single key"));
  } else {
    return json::fail_with(json::invalid_type(json::unexpected(value), "string or map"));
  }
  auto kind = kind_from_name(name);
  if (!kind) return json::fail_with(json::unknown_variant(name, variant_names()));
  if (!variant_info(*kind).fields.empty()) return read_struct(*kind, content);
  // A variant without fields may be written as its bare name or as an object holding null, as
  // read_enum allows for enum values.
  if (content && !content->is_null())
    return json::fail_with(json::invalid_type(json::unexpected(*content), "unit"));
  return with_default(*kind,
                      [](auto& record) -> json::Parsed<Command> { return Command(std::move(record)); });
}

}  // namespace korva_sf_core::command
