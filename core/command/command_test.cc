/*
 * Pins the numbering, field lists, names, printed forms and value behaviour of Command.
 * default_of_every_variant turns the catalogue into one default command per variant, and several
 * tests walk that list to compare what a command says of itself with what its catalogue entry
 * says. Other tests use hand-built records and literal texts. The credential test separates two
 * printed forms: debug_text shows the whole payload, while diagnostic_text and fmt formatting
 * withhold it for the variants that carry a credential.
 */
#include "core/command/command.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/command/command_variants.h"
#include "core/command/command_visit.h"

namespace korva_sf_core::command {
namespace {

using namespace gamestate;

// A representative record of every variant, built field by field from the catalogue.
std::vector<Command> default_of_every_variant() {
  std::vector<Command> all;
  for (const VariantInfo& v : catalogue())
    all.push_back(with_default(v.kind, [](auto& r) { return Command(r); }));
  return all;
}

// The totals are literals, so adding a variant means changing 208 and either 81 or 127 here, and
// the numbers of later kinds if it is not added at the end.
TEST(CommandCatalogue, CountsAndNumbers) {
  ASSERT_EQ(catalogue().size(), 208u);
  std::size_t without = 0;
  for (std::size_t i = 0; i < catalogue().size(); ++i) {
    // A kind's value is its index in the catalogue, so the two orders may only change together.
    EXPECT_EQ(static_cast<std::size_t>(catalogue()[i].kind), i);
    if (catalogue()[i].fields.empty()) ++without;
  }
  EXPECT_EQ(without, 81u);
  EXPECT_EQ(catalogue().size() - without, 127u);

  // Fixed points across the range. A variant inserted before Update would move it from 4 even if
  // catalogue and enumeration still agreed with each other.
  EXPECT_EQ(static_cast<int>(Kind::Custom), 0);
  EXPECT_EQ(static_cast<int>(Kind::Update), 4);
  EXPECT_EQ(static_cast<int>(Kind::ChangeMailAddress), 116);
  EXPECT_EQ(static_cast<int>(Kind::GetServerVersion), 207);
  EXPECT_EQ(kind_from_name("HellevatorBuy"), Kind::HellevatorBuy);
  // Names are matched by exact case.
  EXPECT_EQ(kind_from_name("hellevatorbuy"), std::nullopt);
  EXPECT_EQ(kind_from_index(207), Kind::GetServerVersion);
  // One past the last valid index, 207, gives an empty result.
  EXPECT_EQ(kind_from_index(208), std::nullopt);
}

TEST(CommandCatalogue, FieldsInOrder) {
  // Renders each field as "name: type", so one comparison covers names, types and order.
  auto names = [](Kind k) {
    std::vector<std::string> out;
    for (const FieldInfo& f : variant_info(k).fields)
      out.push_back(fmt::format("{}: {}", f.name, f.type));
    return out;
  };
  // The catalogue says class, and new further down, although the C++ members are class_ and new_,
  // since both words are reserved.
  EXPECT_EQ(
      names(Kind::Register),
      (std::vector<std::string>{"username: std::string", "password: std::string", "gender: gamestate::Gender",
                                "race: gamestate::Race", "class: gamestate::Class"}));
  EXPECT_EQ(names(Kind::ChangePassword),
            (std::vector<std::string>{"username: std::string", "old: std::string", "new: std::string"}));
  EXPECT_EQ(names(Kind::UpdateFlag), (std::vector<std::string>{"flag: std::optional<gamestate::Flag>"}));
  EXPECT_EQ(names(Kind::RollDice),
            (std::vector<std::string>{"payment: gamestate::RollDicePrice", "dices: Dice"}));
  EXPECT_EQ(names(Kind::FightPetDungeon),
            (std::vector<std::string>{"use_mush: bool", "habitat: gamestate::HabitatType",
                                      "enemy_pos: std::uint32_t", "player_pet_id: std::uint32_t"}));
  EXPECT_TRUE(names(Kind::CheckArena).empty());

  // The walk over a record yields the catalogue's names, in its order.
  for (const Command& c : default_of_every_variant()) {
    // One list comes from walking the record and the other from its catalogue entry. Comparing
    // them whole catches a name that is missing, added or out of order.
    std::vector<std::string_view> walked;
    visit(c, [&](const auto& r) {
      for_each_field(r, [&](std::string_view n, const auto&) { walked.push_back(n); });
    });
    std::vector<std::string_view> listed;
    for (const FieldInfo& f : variant_info(c.kind()).fields)
      listed.push_back(f.name);
    EXPECT_EQ(walked, listed) << c.name();
  }
}

// Both names are checked against the printed texts. For a variant that withholds its payload,
// "Login (payload withheld)" is cut at the space and still gives "Login".
TEST(CommandNames, NameCutsAndReadOnlyRule) {
  std::set<std::string> read_only;
  for (const Command& c : default_of_every_variant()) {
    std::string diag = c.diagnostic_text();
    std::string debug = c.debug_text();
    // The name is the diagnostic text cut at '{', ' ' or '('; the variant name the debug text cut at white
    // space, '(' or '{'.
    EXPECT_EQ(c.name(), diag.substr(0, diag.find_first_of("{ (")));
    EXPECT_EQ(c.variant_name(), debug.substr(0, debug.find_first_of(" \t\n\r\f\v({")));
    EXPECT_EQ(c.name(), variant_info(c.kind()).name);
    if (c.is_read_only()) read_only.insert(c.name());
  }
  // Lists the 18 read-only variants in full, so a variant that becomes read-only, or stops being
  // so, fails here until the list is changed.
  EXPECT_EQ(read_only,
            (std::set<std::string>{
                "Login", "Update", "UpdateDungeons", "UpdateLureSuggestion", "UpdateFlag", "ViewPlayer",
                "ViewGuild", "ViewScrapbook", "ViewPet", "ViewLureSuggestion", "CheckNameAvailable",
                "CheckArena", "HallOfFamePage", "HallOfFameFortressPage", "HallOfFameGroupPage",
                "HallOfFameUnderworldPage", "HallOfFamePetsPage", "HallOfFameHellevatorPage"}));
  EXPECT_FALSE(Command(SSOLogin{}).is_read_only());
  // Custom is judged by its own kind and not by the request name it carries: cmd_name "Update"
  // does not make it read-only as Update is.
  EXPECT_EQ(Command(Custom{.cmd_name = "PlayerLookAt"}).name(), "Custom");
  EXPECT_FALSE(Command(Custom{.cmd_name = "Update"}).is_read_only());
}

TEST(CommandText, DebugForms) {
  const std::pair<Command, std::string_view> cases[] = {
      {CheckArena{}, "CheckArena"},
      {Fight{.name = "x", .use_mushroom = false}, R"(Fight { name: "x", use_mushroom: false })"},
      {UpdateFlag{}, "UpdateFlag { flag: None }"},
      {UpdateFlag{.flag = Flag::Germany}, "UpdateFlag { flag: Some(Germany) }"},
      {FinishQuest{.skip = TimeSkip::Mushroom}, "FinishQuest { skip: Some(Mushroom) }"},
      {StartWork{.hours = 8}, "StartWork { hours: 8 }"},
      {Custom{.cmd_name = "A\"b\\", .arguments = {"x\n", "\x01"}},
       R"(Custom { cmd_name: "A\"b\\", arguments: ["x\n", "\u{1}"] })"},
      {Custom{.cmd_name = "A"}, R"(Custom { cmd_name: "A", arguments: [] })"},
      {FightDungeon{.dungeon = {LightDungeon::Tower}},
       "FightDungeon { dungeon: Light(Tower), use_mushroom: false }"},
      {FightDungeon{.dungeon = {ShadowDungeon::Twister}},
       "FightDungeon { dungeon: Shadow(Twister), use_mushroom: false }"},
      {FightDungeon{.dungeon = {ClassDungeon::Mage}},
       "FightDungeon { dungeon: Class(Mage), use_mushroom: false }"},
      {BuyShop{.shop_pos = {ShopType::Magic, 2}, .new_pos = {PlayerItemPlace::MainInventory, 0}},
       "BuyShop { shop_pos: ShopPosition { typ: Magic, pos: 2 }, new_pos: PlayerItemPosition { place: MainInventory, position: 0 }, item_ident: ItemCommandIdent { typ: 0, full_model_id: 0, price: 0, mush_price: 0 } }"},
      {ItemMove{.from = {ItemPlace::WeaponShop, 1}},
       "ItemMove { from: ItemPosition { place: WeaponShop, position: 1 }, to: ItemPosition { place: Equipment, position: 0 }, item_ident: ItemCommandIdent { typ: 0, full_model_id: 0, price: 0, mush_price: 0 } }"},
      {UnlockFeature{.unlockable = {1, -2}},
       "UnlockFeature { unlockable: Unlockable { main_ident: 1, sub_ident: -2 } }"},
      {GuildSetInfo{.description = "d", .emblem = {"e"}},
       R"(GuildSetInfo { description: "d", emblem: Emblem { raw: "e" } })"},
      {WitchEnchant{.enchantment = *EnchantmentIdent::from(5)},
       "WitchEnchant { enchantment: EnchantmentIdent(5) }"},
      {ViewLureSuggestion{.suggestion = {7}}, "ViewLureSuggestion { suggestion: LureSuggestion(7) }"},
      {RollDice{
           .payment = RollDicePrice::Free,
           .dices = {DiceType::ReRoll, DiceType::Silver, DiceType::Stone, DiceType::Wood, DiceType::Souls}},
       "RollDice { payment: Free, dices: [ReRoll, Silver, Stone, Wood, Souls] }"},
      {Register{.username = "u", .password = "p", .class_ = Class::Bard},
       R"(Register { username: "u", password: "p", gender: Female, race: 0, class: Bard })"},
  };
  for (const auto& [c, text] : cases)
    EXPECT_EQ(c.debug_text(), text);
}

TEST(CommandText, PrettyForm) {
  Command c = BuyShop{.shop_pos = {ShopType::Magic, 2}, .new_pos = {PlayerItemPlace::MainInventory, 0}};
  // Each level indents by four spaces and the last field also ends in a comma.
  EXPECT_EQ(c.debug_text(true),
            "BuyShop {\n"
            "    shop_pos: ShopPosition {\n"
            "        typ: Magic,\n"
            "        pos: 2,\n"
            "    },\n"
            "    new_pos: PlayerItemPosition {\n"
            "        place: MainInventory,\n"
            "        position: 0,\n"
            "    },\n"
            "    item_ident: ItemCommandIdent {\n"
            "        typ: 0,\n"
            "        full_model_id: 0,\n"
            "        price: 0,\n"
            "        mush_price: 0,\n"
            "    },\n"
            "}");
  // The value inside Some gets a line and a comma of its own.
  EXPECT_EQ(Command(UpdateFlag{.flag = Flag::Wales}).debug_text(true),
            "UpdateFlag {\n    flag: Some(\n        Wales,\n    ),\n}");
  EXPECT_EQ(Command(Custom{.cmd_name = "X", .arguments = {"a"}}).debug_text(true),
            "Custom {\n    cmd_name: \"X\",\n    arguments: [\n        \"a\",\n    ],\n}");
  // An empty list stays on one line as [], unlike the filled one above.
  EXPECT_EQ(Command(Custom{.cmd_name = "X"}).debug_text(true),
            "Custom {\n    cmd_name: \"X\",\n    arguments: [],\n}");
  EXPECT_EQ(Command(BuyBeer{}).debug_text(true), "BuyBeer");
  // The # flag of fmt selects the pretty form.
  EXPECT_EQ(fmt::format("{:#}", Command(StartWork{.hours = 1})), "StartWork {\n    hours: 1,\n}");
}

TEST(CommandText, CredentialsAreWithheld) {
  // The user names and secrets here begin with "the-", so a single search below finds a leak of
  // any of them. Values such as "c" or "a" are not covered by that search.
  const Command credentialed[] = {
      Login{.username = "the-user", .pw_hash = "the-hash", .login_count = 1},
      SSOLogin{.uuid = "the-user", .character_id = "c", .bearer_token = "the-token"},
      Register{.username = "the-user", .password = "the-password"},
      ChangePassword{.username = "the-user", .old = "the-password", .new_ = "the-new"},
      ChangeMailAddress{.old_mail = "a", .new_mail = "b", .password = "the-password", .username = "the-user"},
  };
  std::size_t count = 0;
  // Each true adds 1. The total of 5 matches the variants listed above, so a new credentialed
  // variant fails the count until it is considered here.
  for (const Command& c : default_of_every_variant())
    count += c.carries_credential();
  EXPECT_EQ(count, 5u);
  for (const Command& c : credentialed) {
    EXPECT_TRUE(c.carries_credential());
    // Covers the compact and pretty forms, reached directly and through fmt, as well as both
    // names.
    for (std::string text : {c.diagnostic_text(), c.diagnostic_text(true), fmt::format("{}", c),
                             fmt::format("{:#}", c), c.name(), c.variant_name()}) {
      EXPECT_EQ(text.find("the-"), std::string::npos) << text;
    }
    EXPECT_EQ(c.diagnostic_text(), c.name() + " (payload withheld)");
    // debug_text still holds the payload, so output that must not show credentials has to use
    // diagnostic_text or fmt.
    EXPECT_NE(c.debug_text().find("the-user"), std::string::npos);
  }
  // Withholding depends on the variant and not on its contents: an empty Login is cut as well.
  EXPECT_EQ(Command(Login{}).diagnostic_text(), "Login (payload withheld)");
  EXPECT_TRUE(Command(Login{}).is_read_only());
  EXPECT_EQ(fmt::format("{}", Command(Fight{.name = "x"})), R"(Fight { name: "x", use_mushroom: false })");
}

TEST(CommandValue, CopiesAndEquality) {
  Command a = Fight{.name = "x", .use_mushroom = true};
  Command b = a;
  EXPECT_EQ(a, b);
  // Equality needs the same variant and the same fields; the next line has the same string in
  // another variant and must differ too.
  EXPECT_NE(a, Command(Fight{.name = "y", .use_mushroom = true}));
  EXPECT_NE(a, Command(ViewPlayer{.ident = "x"}));
  EXPECT_EQ(Command(Custom{.cmd_name = "X"}), Command(Custom{.cmd_name = "X", .arguments = {}}));
  ASSERT_NE(b.get_if<Fight>(), nullptr);
  EXPECT_EQ(b.get_if<Fight>()->name, "x");
  // Asking for a variant the command does not hold gives a null pointer.
  EXPECT_EQ(b.get_if<ViewPlayer>(), nullptr);
  EXPECT_EQ(b.index(), 20u);
  // 0 is the value that cannot be held, while 255, the top of the byte range, can.
  EXPECT_EQ(EnchantmentIdent::from(0), std::nullopt);
  EXPECT_EQ(EnchantmentIdent::from(255)->value(), 255);
}

}  // namespace
}  // namespace korva_sf_core::command
