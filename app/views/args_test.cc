/*
 * Pins down the argument readers by feeding them JSON text and comparing values or whole error
 * strings. Full strings are compared because the controller shows them, so a changed wording fails
 * here as well as a changed rule. The last test leaves the readers and checks that the announced
 * query and action names can be looked up.
 */
#include "app/views/args.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/node/actions.h"
#include "app/node/outgoing.h"
#include "app/node/queries.h"
#include "core/command/command.h"
#include "core/json/reader.h"
#include "core/json/value.h"

namespace korva_sf_lib::node {
namespace {

namespace json = korva_sf_core::json;

// A text that does not parse is recorded as a failure, but the test goes on with a
// default-constructed value.
json::BufferedValue parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::BufferedValue();
}

// Folds a result into one string, "ok" for success, so tables can list good and bad cases in a
// single column. The value itself has to be checked separately.
template <class T>
std::string error_of(const ArgResult<T>& r) {
  return r ? std::string("ok") : r.error();
}

// Covers three kinds of non-object and an empty object, which must all give the same
// missing-argument text.
TEST(NodeArgs, ArgumentsThatAreNoObjectMissEveryKey) {
  for (const char* args : {"null", "[1,2]", "\"slot\"", "{}"}) {
    const auto v = parsed(args);
    EXPECT_EQ(error_of(arg_string(v, "slot")), R"(the query is missing its "slot" argument)") << args;
    EXPECT_EQ(error_of(arg_hours(v)), R"(the query is missing its "hours" argument)") << args;
    EXPECT_EQ(error_of(arg_iterations(v)), R"(the query is missing its "iterations" argument)") << args;
    EXPECT_EQ(error_of(arg_guild_button(v)), R"(the query is missing its "button" argument)") << args;
    EXPECT_EQ(error_of(arg_simulate_request(v)), R"(the query is missing its "request" argument)") << args;
  }
}

TEST(NodeArgs, TextsAndNumbers) {
  EXPECT_EQ(error_of(arg_string(parsed(R"({"name":5})"), "name")),
            R"(the "name" argument is not the expected shape: invalid type: integer `5`, expected a string)");
  // Keys are matched by exact case, so "Name" is passed over, and the spaces around the value are
  // kept.
  EXPECT_EQ(*arg_string(parsed(R"({"Name":"x","name":" Bob "})"), "name"), " Bob ");
  // Tries both ends of the eight-bit range and the first number beyond each. A whole number
  // written as 8.0 is still refused, as are numeric text and null; null is not treated as a
  // missing argument.
  struct Case {
    const char* args;
    std::string want;  // the value, or the error after the common prefix
  } hours[] = {
      {R"({"hours":0})", "0"},
      {R"({"hours":255})", "255"},
      {R"({"hours":256})", "invalid value: integer `256`, expected u8"},
      {R"({"hours":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"hours":8.0})", "invalid type: floating point `8.0`, expected u8"},
      {R"({"hours":"8"})", R"(invalid type: string "8", expected u8)"},
      {R"({"hours":null})", "invalid type: null, expected u8"},
  };
  for (const auto& c : hours) {
    auto r = arg_hours(parsed(c.args));
    // The expected text depends on the outcome, with the prefix added only for errors. If "8" were
    // wrongly accepted, the value 8 would be compared with the error text and the case would still
    // fail.
    EXPECT_EQ(r ? std::to_string(*r) : r.error(),
              r ? c.want : R"(the "hours" argument is not the expected shape: )" + c.want)
        << c.args;
  }
  EXPECT_EQ(*arg_iterations(parsed(R"({"iterations":0})")), 0u);
  EXPECT_EQ(*arg_iterations(parsed(R"({"iterations":4294967295})")), 4294967295u);
  // One more than the largest 32-bit value must be refused and not wrap round to 0.
  EXPECT_EQ(error_of(arg_iterations(parsed(R"({"iterations":4294967296})"))),
            R"(the "iterations" argument is not the expected shape: invalid value: integer `4294967296`, )"
            "expected u32");
}

TEST(NodeArgs, GuildButtonByNameOrOneMemberObject) {
  const std::string prefix = R"(the "button" argument is not the expected shape: )";
  // The pair {"hydra":1} and {"raid":1} fixes the order of checks: both carry a value that is not
  // null, but the unknown name is reported first. "Attack" shows that case matters.
  struct Case {
    const char* args;
    std::string want;
  } cases[] = {
      {R"({"button":"hydra"})", "ok"},
      {R"({"button":{"hydra":null}})", "ok"},
      {R"({"button":{"hydra":1}})", prefix + "invalid type: integer `1`, expected unit"},
      {R"({"button":{}})", prefix + "invalid value: map, expected map with a single key"},
      {R"({"button":{"attack":null,"defense":null}})",
       prefix + "invalid value: map, expected map with a single key"},
      {R"({"button":"Attack"})",
       prefix + "unknown variant `Attack`, expected one of `attack`, `defense`, `hydra`, `portal`"},
      {R"({"button":3})", prefix + "invalid type: integer `3`, expected string or map"},
      {R"({"button":{"raid":1}})",
       prefix + "unknown variant `raid`, expected one of `attack`, `defense`, `hydra`, `portal`"},
  };
  for (const auto& c : cases) {
    auto r = arg_guild_button(parsed(c.args));
    EXPECT_EQ(error_of(r), c.want) << c.args;
    // The accepted cases in the table all name hydra, so one expected value serves both the bare
    // and the object form.
    if (r) {
      EXPECT_EQ(*r, GuildButton::Hydra);
    }
  }
}

TEST(NodeArgs, SimulateRequestInBothForms) {
  // The unknown member "extra" is ignored and the optional fields stay empty.
  auto tower =
      arg_simulate_request(parsed(R"({"request":{"target":"tower","with_companions":false,"extra":1}})"));
  ASSERT_TRUE(tower) << tower.error();
  EXPECT_EQ(*tower,
            (SimulateRequest{SimulateTarget::Tower, false, std::nullopt, std::nullopt, std::nullopt}));
  // The array form goes by position and may stop after the two required elements.
  auto arena = arg_simulate_request(parsed(R"({"request":["arena",true]})"));
  ASSERT_TRUE(arena) << arena.error();
  EXPECT_EQ(*arena, (SimulateRequest{SimulateTarget::Arena, true, std::nullopt, std::nullopt, std::nullopt}));
  // Members may come in any order, an explicit null leaves dungeon_kind empty, and the target may
  // use the one-member object form.
  auto full = arg_simulate_request(
      parsed(R"({"request":{"stage":3,"dungeon_key":"k","dungeon_kind":null,"with_companions":true,)"
             R"("target":{"dungeon":null}}})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, (SimulateRequest{SimulateTarget::Dungeon, true, std::nullopt, "k", 3}));

  const std::string prefix = R"(the "request" argument is not the expected shape: )";
  // The array lengths 1 and 6 lie just outside the accepted 2 to 5. In the longer arrays the
  // position decides the type: a 5 in third place fails as dungeon_kind, which wants a string, and
  // -1 in fifth place fails as stage, which is unsigned.
  struct Case {
    const char* request;
    std::string want;
  } cases[] = {
      {R"(["arena"])", "invalid length 1, expected struct SimulateRequest with 5 elements"},
      {R"(["arena",true,null,null,null,1])", "invalid length 6, expected fewer elements in array"},
      {R"({"with_companions":true})", "missing field `target`"},
      {R"({})", "missing field `target`"},
      {R"({"target":"tower"})", "missing field `with_companions`"},
      {R"({"target":"tower","target":"arena","with_companions":true})", "duplicate field `target`"},
      {R"({"target":"raid","with_companions":true})",
       "unknown variant `raid`, expected one of `dungeon`, `tower`, `arena`, `companions`"},
      {R"({"target":"tower","with_companions":1})", "invalid type: integer `1`, expected a boolean"},
      {R"(["tower",false,5])", "invalid type: integer `5`, expected a string"},
      {R"(["tower",false,null,null,-1])", "invalid value: integer `-1`, expected u64"},
      {R"(["tower",false,null,null,1.5])", "invalid type: floating point `1.5`, expected u64"},
      {R"("tower")", R"(invalid type: string "tower", expected struct SimulateRequest)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(arg_simulate_request(parsed(std::string(R"({"request":)") + c.request + "}"))),
              prefix + c.want)
        << c.request;
}

TEST(NodeArgs, GameCommandValuesAndTheirWrapper) {
  // Runs the two functions as a chain: the first parses, the second only adds the prefix on
  // failure and passes a good command through.
  auto update = unknown_command_error(command_from_value(parsed(R"("Update")")));
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(update->name(), "Update");
  EXPECT_EQ(error_of(unknown_command_error(command_from_value(parsed("{}")))),
            "that is not a command this build knows: invalid value: map, expected map with a single key");
  EXPECT_EQ(error_of(unknown_command_error(command_from_value(parsed("7")))),
            "that is not a command this build knows: invalid type: integer `7`, expected string or map");
  // The wrapper needs only an error text, so a made-up one is enough to check the prefix.
  EXPECT_EQ(error_of(game_state_error(tl::unexpected(std::string("boom")))),
            "could not serialise the new game state: boom");
}

TEST(NodeArgs, PerformOutcomeIsSorted) {
  // The fields are given as username, server_url, outcome, yet the output must come in
  // alphabetical order.
  const PerformOutcome answer{"Hero", "https://s1/", "started"};
  EXPECT_EQ(answer.serialize_to_value().dump(),
            R"({"outcome":"started","server_url":"https://s1/","username":"Hero"})");
}

// The dispatch tables and the announced names are one set.
TEST(NodeArgs, EveryAnnouncedNameHasItsRow) {
  // Catches a name that is announced but cannot be dispatched. The loops go from names to rows
  // only.
  for (auto name : kQueryNames)
    EXPECT_NE(find_query_row(name), nullptr) << name;
  for (auto name : kPerformNames)
    EXPECT_NE(find_action_row(name), nullptr) << name;
  // Lookups are case-sensitive, so a capitalised spelling must find no row.
  EXPECT_EQ(find_query_row("Get_bot_config"), nullptr);
  EXPECT_EQ(find_action_row("Game_command"), nullptr);
  EXPECT_EQ(find_query_row("get_settings_layout")->group, 0);
}

}  // namespace
}  // namespace korva_sf_lib::node
