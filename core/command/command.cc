/*
 * Expands command.def several times, with other macros each time, into the field tables, the
 * catalogue, the record deleter and the hold overloads, so these follow one list of variants. A
 * Kind doubles as the index into the catalogue. For debug text, Command::debug_text visits the
 * held record and passes each field to the debug overload for its type, which writes through one
 * DebugWriter; diagnostic_text does the same unless the variant carries a credential.
 */
#include "core/command/command.h"

#include <array>
#include <type_traits>

#include "core/base/escape.h"
#include "core/command/command_visit.h"

namespace korva_sf_core::command {

namespace {

// Field tables, one per variant with fields.
#define KORVA_COMMAND(V) constexpr FieldInfo k##V##Fields[] = {
#define KORVA_FIELD(V, M, T) {field_name(#M), #T},
#define KORVA_COMMAND_END(V) \
  { "", "" }                 \
  }                          \
  ;
#include "core/command/command.def"

// Each table ends with an empty sentinel (an array cannot be empty); the catalogue leaves it out.
constexpr VariantInfo kCatalogue[] = {
#define KORVA_COMMAND(V) {Kind::V, #V, std::span<const FieldInfo>(k##V##Fields, std::size(k##V##Fields) - 1)},
#define KORVA_FIELD(V, M, T)
#define KORVA_COMMAND_END(V)
#include "core/command/command.def"
};

// variant_info indexes the catalogue by the Kind's number, so entries must stand in the order of
// the enumerators. This checks the count alone, not the order.
static_assert(std::size(kCatalogue) == kVariantCount);

}  // namespace

namespace {

// One deleter type for every record keeps the shared pointer's machinery instantiated once.
struct RecordDeleter {
  // The shared pointer holds a plain void pointer, so this is all that tells which type to delete.
  // hold takes both from the same variant.
  Kind kind;
  void operator()(const void* p) const {
    switch (kind) {
#define KORVA_COMMAND(V)             \
  case Kind::V:                      \
    delete static_cast<const V*>(p); \
    return;
#define KORVA_FIELD(V, M, T)
#define KORVA_COMMAND_END(V)
#include "core/command/command.def"
    }
  }
};

}  // namespace

#define KORVA_COMMAND(V)                                                                   \
  std::shared_ptr<const void> hold(V&& record) {                                           \
    return std::shared_ptr<const void>(static_cast<const void*>(new V(std::move(record))), \
                                       RecordDeleter{Kind::V});                            \
  }
#define KORVA_FIELD(V, M, T)
#define KORVA_COMMAND_END(V)
#include "core/command/command.def"

std::span<const VariantInfo> catalogue() {
  return kCatalogue;
}

// There is no range check: the kind must be a real enumerator. A number from outside goes through
// kind_from_index first.
const VariantInfo& variant_info(Kind kind) {
  return kCatalogue[static_cast<std::size_t>(kind)];
}

std::optional<Kind> kind_from_name(std::string_view name) {
  for (const VariantInfo& v : kCatalogue)
    if (v.name == name) return v.kind;
  return std::nullopt;
}

std::optional<Kind> kind_from_index(std::size_t index) {
  if (index >= kVariantCount) return std::nullopt;
  return static_cast<Kind>(index);
}

// Decides which payloads diagnostic_text withholds. A new variant falls into the default and is
// shown in full, so one that carries a credential has to be added here.
bool carries_credential(Kind kind) {
  switch (kind) {
    case Kind::Login:
    case Kind::SSOLogin:
    case Kind::Register:
    case Kind::ChangePassword:
    case Kind::ChangeMailAddress:
      return true;
    default:
      return false;
  }
}

// ---- debug text ------------------------------------------------------------------------------------

namespace {

// The structured debug form: Name { a: 1, b: [x, y] }, Some(v), Light(Tower); the pretty form puts every
// field and item on its own line, four blanks deeper per level, each followed by a comma.
class DebugWriter {
 public:
  explicit DebugWriter(bool pretty) : pretty_(pretty) {}

  // Moves the text out, so the writer is finished after this call.
  std::string take() { return std::move(out_); }

  void text(std::string_view s) { escape::quoted_to(out_, s); }

  void raw(std::string_view s) { out_.append(s); }

  // A group: "Name {", "Name(" or "[", then items, then the closing mark.
  enum class Group { Record, Tuple, List };

  template <class Body>
  void group(std::string_view name, Group g, Body&& body) {
    out_.append(name);
    out_.append(g == Group::Record ? " {" : g == Group::Tuple ? "(" : "[");
    ++level_;
    Frame frame{g, true};
    // Puts the new group's frame in place and keeps the outer one in the local. The second swap
    // restores the outer frame and leaves the inner one in `frame`, where `first` is still true if
    // the body wrote no item.
    std::swap(frame, frame_);
    body();
    std::swap(frame, frame_);
    --level_;
    bool empty = frame.first;
    if (pretty_ && !empty) indent(level_);
    if (g == Group::Record) {
      // The blank before the brace is for a filled record on one line: "Name { a: 1 }", but "Name
      // {}" when empty.
      out_.append(pretty_ || empty ? "}" : " }");
    } else {
      out_.push_back(g == Group::Tuple ? ')' : ']');
    }
  }

  // One item of the current group; `label` is the field name of a record item.
  template <class Item>
  void item(std::string_view label, Item&& write) {
    if (pretty_) {
      // Ends the line of the opening mark. Later items need no such break, as each item ends with
      // a comma and a newline.
      if (frame_.first) out_.push_back('\n');
      indent(level_);
    } else if (frame_.first) {
      if (frame_.group == Group::Record) out_.push_back(' ');
    } else {
      out_.append(", ");
    }
    frame_.first = false;
    if (!label.empty()) {
      out_.append(label);
      out_.append(": ");
    }
    write();
    if (pretty_) out_.append(",\n");
  }

 private:
  struct Frame {
    Group group;
    bool first;
  };

  void indent(int level) { out_.append(static_cast<std::size_t>(level) * 4, ' '); }

  std::string out_;
  bool pretty_;
  int level_ = 0;
  Frame frame_{Group::Record, true};
};

using G = DebugWriter::Group;

void debug(DebugWriter& w, const std::string& v) {
  w.text(v);
}

// bool is an integral type too; this plain overload wins over the template below, which would
// print 1 or 0.
void debug(DebugWriter& w, bool v) {
  w.raw(v ? "true" : "false");
}

template <class T>
requires std::is_integral_v<T>
void debug(DebugWriter& w, T v) {
  // The unary plus promotes a char-sized value to int, so it is printed as a number and not as a
  // character.
  w.raw(fmt::format("{}", +v));
}

template <gamestate::GameEnum E>
void debug(DebugWriter& w, E v) {
  w.raw(fmt::format("{}", v));
}

template <class T>
void debug(DebugWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.raw("None");
    return;
  }
  w.group("Some", G::Tuple, [&] { w.item("", [&] { debug(w, *v); }); });
}

template <class T>
void debug_list(DebugWriter& w, const T& list) {
  w.group("", G::List, [&] {
    for (const auto& x : list)
      w.item("", [&] { debug(w, x); });
  });
}

void debug(DebugWriter& w, const std::vector<std::string>& v) {
  debug_list(w, v);
}

void debug(DebugWriter& w, const Dice& v) {
  debug_list(w, v);
}

void debug(DebugWriter& w, const gamestate::Dungeon& d) {
  w.group(gamestate::kind_name(d), G::Tuple,
          [&] { w.item("", [&] { std::visit([&](auto x) { debug(w, x); }, d.value); }); });
}

template <class T>
void debug_field(DebugWriter& w, std::string_view name, const T& value) {
  // The overload is looked up again at instantiation, in the namespace of DebugWriter, so debug
  // functions declared further down are found as well.
  w.item(name, [&] { debug(w, value); });
}

void debug(DebugWriter& w, const ShopPosition& v) {
  w.group("ShopPosition", G::Record, [&] {
    debug_field(w, "typ", v.typ);
    debug_field(w, "pos", v.pos);
  });
}

template <class P>
void debug_position(DebugWriter& w, std::string_view name, const P& v) {
  w.group(name, G::Record, [&] {
    debug_field(w, "place", v.place);
    debug_field(w, "position", v.position);
  });
}

void debug(DebugWriter& w, const PlayerItemPosition& v) {
  debug_position(w, "PlayerItemPosition", v);
}

void debug(DebugWriter& w, const ItemPosition& v) {
  debug_position(w, "ItemPosition", v);
}

void debug(DebugWriter& w, const ItemCommandIdent& v) {
  w.group("ItemCommandIdent", G::Record, [&] {
    debug_field(w, "typ", v.typ);
    debug_field(w, "full_model_id", v.full_model_id);
    debug_field(w, "price", v.price);
    debug_field(w, "mush_price", v.mush_price);
  });
}

void debug(DebugWriter& w, const Unlockable& v) {
  w.group("Unlockable", G::Record, [&] {
    debug_field(w, "main_ident", v.main_ident);
    debug_field(w, "sub_ident", v.sub_ident);
  });
}

void debug(DebugWriter& w, const Emblem& v) {
  w.group("Emblem", G::Record, [&] { debug_field(w, "raw", v.raw); });
}

void debug(DebugWriter& w, const EnchantmentIdent& v) {
  w.group("EnchantmentIdent", G::Tuple, [&] { w.item("", [&] { debug(w, v.value()); }); });
}

void debug(DebugWriter& w, const LureSuggestion& v) {
  w.group("LureSuggestion", G::Tuple, [&] { w.item("", [&] { debug(w, v.value); }); });
}

bool starts_with(std::string_view s, std::string_view prefix) {
  // substr stops at the end of the text, so a text shorter than the prefix simply compares
  // unequal.
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string Command::debug_text(bool pretty) const {
  const VariantInfo& info = variant_info(kind_);
  // A variant without fields is its bare name, with no braces.
  if (info.fields.empty()) return std::string(info.name);
  DebugWriter w(pretty);
  visit(*this, [&](const auto& record) {
    w.group(info.name, G::Record, [&] {
      for_each_field(record, [&](std::string_view name, const auto& value) { debug_field(w, name, value); });
    });
  });
  return w.take();
}

std::string Command::diagnostic_text(bool pretty) const {
  // Only the name is used here; the record is not visited, so none of its fields reach the text.
  if (carries_credential()) return fmt::format("{} (payload withheld)", variant_info(kind_).name);
  return debug_text(pretty);
}

// The debug text starts with the variant name, which holds none of the characters the name is cut at.
std::string Command::name() const {
  return std::string(variant_info(kind_).name);
}

std::string Command::variant_name() const {
  return std::string(variant_info(kind_).name);
}

bool Command::is_read_only() const {
  // The name alone decides, so a variant added or renamed to start with one of these prefixes
  // counts as read-only with no change here. "Login" must match in full, which leaves SSOLogin
  // out.
  std::string_view n = variant_info(kind_).name;
  return n == "Login" || starts_with(n, "Update") || starts_with(n, "View") || starts_with(n, "Check") ||
         starts_with(n, "HallOfFame");
}

bool operator==(const Command& a, const Command& b) {
  // Past this line both commands hold the same record type, which the dereferenced get_if below
  // relies on.
  if (a.kind_ != b.kind_) return false;
  return visit(a, [&](const auto& record) {
    using V = std::decay_t<decltype(record)>;
    return record == *b.get_if<V>();
  });
}

}  // namespace korva_sf_core::command
