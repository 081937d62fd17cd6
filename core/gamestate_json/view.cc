/*
 * Renders a game state as one JSON object by two routes. from_game_state writes each part into its
 * own in-memory value, and write_state or serialize_to_value later render those; state_text_of
 * skips the values and writes the parts straight into text. All of them walk kParts, whose index
 * is also the slot in parts_, so table and vector must stay in step. The two text routes share
 * write_tail for the closing members.
 */
#include "core/gamestate_json/view.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/gamestate/game_state.h"
#include "core/gamestate_json/dump.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace korva_sf_core::gamestate_json {

namespace {

// The names differ in one entry: the view's hall_of_fame is read from the field hall_of_fames.
// state_field needs the field name, and the output the key.
struct ViewPart {
  std::string_view key;    // in the view
  std::string_view field;  // the game state's field, as the dump names it
};

// The 19 parts in the view's declaration order; the last three members follow them.
constexpr std::array<ViewPart, 19> kParts{{
    {"character", "character"},
    {"tavern", "tavern"},
    {"arena", "arena"},
    {"dungeons", "dungeons"},
    {"fortress", "fortress"},
    {"underworld", "underworld"},
    {"pets", "pets"},
    {"guild", "guild"},
    {"specials", "specials"},
    {"shops", "shops"},
    {"mail", "mail"},
    {"legendary_dungeon", "legendary_dungeon"},
    {"hellevator", "hellevator"},
    {"achievements", "achievements"},
    {"hall_of_fame", "hall_of_fames"},
    {"lookup", "lookup"},
    {"blacksmith", "blacksmith"},
    {"witch", "witch"},
    {"world_boss", "world_boss"},
}};

// Gathers the keys into an array of their own at compile time, since part_keys hands out a span
// and the keys in kParts lie between the field names.
constexpr std::array<std::string_view, 19> kPartKeys = [] {
  std::array<std::string_view, 19> keys{};
  for (std::size_t i = 0; i < kParts.size(); ++i)
    keys[i] = kParts[i].key;
  return keys;
}();

}  // namespace

std::span<const std::string_view> GameStateView::part_keys() {
  return kPartKeys;
}

// Gives every part a null slot up front, so a view that was never filled can still be read and
// written.
GameStateView::GameStateView() : parts_(kParts.size()) {}
GameStateView::~GameStateView() = default;
GameStateView::GameStateView(const GameStateView&) = default;
GameStateView::GameStateView(GameStateView&&) noexcept = default;
GameStateView& GameStateView::operator=(const GameStateView&) = default;
GameStateView& GameStateView::operator=(GameStateView&&) noexcept = default;

const nlohmann::json& GameStateView::part(std::string_view key) const {
  // Static, because the caller gets a reference that must outlive the call. An unknown key gives
  // the same null as an empty part.
  static const nlohmann::json kNull;
  for (std::size_t i = 0; i < kParts.size(); ++i)
    if (kParts[i].key == key) return parts_[i];
  return kNull;
}

namespace {

// The members after the parts, and the state's end.
void write_tail(json::Writer& w, const std::optional<std::int64_t>& trust_counter, std::uint64_t bag_slots,
                std::string_view server_time) {
  w.key("trust_counter");
  if (trust_counter)
    w.signed_int(*trust_counter);
  else
    w.null();
  w.key("bag_slots").unsigned_int(bag_slots);
  w.key("server_time").string(server_time);
  w.end_object();
}

}  // namespace

void GameStateView::write_state(json::Writer& w) const {
  w.begin_object();
  for (std::size_t i = 0; i < kParts.size(); ++i)
    w.key(kParts[i].key).value(parts_[i]);
  write_tail(w, trust_counter_, bag_slots(), server_time_);
}

std::string GameStateView::state_text_of(const gamestate::GameState& state, bool with_lookup,
                                         const clock::Clock& clock) {
  std::string text;
  json::Writer w(text);
  // Each part's value goes straight into the same text after its key; the state's writer only places
  // the keys and the members after the parts.
  SortedTextOut out(text, clock);
  w.begin_object();
  for (const ViewPart& part : kParts) {
    w.key(part.key);
    // The key is already written, so null has to follow it here, whereas from_game_state can just
    // leave the slot alone.
    if (part.key == "lookup" && !with_lookup)
      w.null();
    else
      state_field(part.field).write(out, state);
  }
  write_tail(w, state.trust_counter, kBagSlots, server_time_text(clock));
  return text;
}

std::string GameStateView::state_text() const {
  std::string text;
  json::Writer w(text);
  write_state(w);
  return text;
}

nlohmann::json GameStateView::serialize_to_value() const {
  nlohmann::json v = nlohmann::json::object();
  for (std::size_t i = 0; i < kParts.size(); ++i)
    v[std::string(kParts[i].key)] = parts_[i];
  // A non-negative number is held as unsigned, as every number of the parts is.
  nlohmann::json counter;
  // A counter of 7 is stored as unsigned and -4 as signed. Without a counter the value stays null,
  // and the key is still written.
  if (trust_counter_ && *trust_counter_ >= 0)
    counter = static_cast<std::uint64_t>(*trust_counter_);
  else if (trust_counter_)
    counter = *trust_counter_;
  v["trust_counter"] = std::move(counter);
  v["bag_slots"] = bag_slots();
  v["server_time"] = server_time_;
  return v;
}

GameStateView GameStateView::from_game_state(const gamestate::GameState& state, bool with_lookup,
                                             const clock::Clock& clock) {
  GameStateView view;
  for (std::size_t i = 0; i < kParts.size(); ++i) {
    // The slot keeps the null it got from the constructor.
    if (kParts[i].key == "lookup" && !with_lookup) continue;
    ValueOut out(clock);
    state_field(kParts[i].field).write(out, state);
    view.parts_[i] = out.take();
  }
  view.trust_counter_ = state.trust_counter;
  // The clock is read once, while building, so every later rendering of this view repeats the same
  // time.
  view.server_time_ = server_time_text(clock);
  return view;
}

}  // namespace korva_sf_core::gamestate_json
