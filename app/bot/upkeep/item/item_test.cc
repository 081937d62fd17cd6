// The Items module against the loopback game server: the order of the steps, the three failures the run
// goes on after, the socketing cap, the mannequin swap and the shop restock.
#include "app/bot/upkeep/item/item.h"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/bot/engine/engine.h"
#include "app/bot/engine/modules.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/day_counter.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/item/gem_tests.h"
#include "app/bot/upkeep/item/item_memory.h"
#include "app/bot/upkeep/item/locks.h"
#include "app/bot/upkeep/item/sample.h"
#include "app/bot/upkeep/item/sell.h"
#include "app/bot/upkeep/item/test_items.h"
#include "app/bot/upkeep/mount.h"
#include "app/bot/upkeep/potion.h"
#include "app/records/keyed_table.h"
#include "app/records/store_fault_test_util.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::item {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace): the fixtures
using gs::EquipmentSlot;
using korva_sf_core::log::Level;
using korva_testing::utc_date;
using std::chrono::minutes;
namespace command = korva_sf_core::command;
namespace sim = korva_sf_core::simulate;

// Must equal the module's log target, or the captured warnings and infos would come back empty.
constexpr std::string_view kTarget = "korva_sf_lib::bot::item";

// Gives the exact text a command is sent as, so expected and received requests compare as strings.
// The command must have a request string, since the result is dereferenced unchecked.
std::string text(const korva_sf_core::Command& c) {
  return *c.request_string();
}

// A resources answer with the given mushrooms and silver.
std::string resources(std::uint32_t mushrooms, std::uint64_t silver) {
  return fmt::format("resources:0/{}/{}/0/0/0/0/0/0/0/0/0/0/0/0/0/0", mushrooms, silver);
}

// Sets up a level 100 character with five empty bag slots, 100 mushrooms and a fixed clock. A test
// edits `state` and `f.settings`, queues server answers with `f.answer`, calls `run()` and
// compares what was sent and logged.
class ItemRun : public ::testing::Test {
 protected:
  ItemRun() {
    reset_all();
    // Replaces the sampler's battles with a fixed result, so the item model's self-check costs no
    // simulation and cannot vary between runs.
    set_sample_battles_for_tests([](const sim::Fighter&, const sim::Fighter&) {
      return sim::SimulationResult{0.5, 100, 200};
    });
    // Mid-morning, so the tests that move the clock by an hour or two stay within the same day.
    f.clock->set_utc(utc_date(2026, 12, 15, 10, 0, 0));
    session = f.make_session();
    state.character.name = "Hero";
    state.character.level = 100;
    state.character.silver = 1'000'000;
    state.character.mushrooms = 100;
    state.character.inventory.assign(5, std::nullopt);
    state.shops[gs::ShopType::Weapon].typ = gs::ShopType::Weapon;
    // Lets every free bag slot be used, so a five-slot bag does not hold purchases back.
    f.settings.keep_slots_free = 0;
  }
  ~ItemRun() override {
    // The battle override lives outside the fixture, so it is taken back here before the next
    // test.
    set_sample_battles_for_tests({});
    reset_all();
  }
  // Clears what outlives a session: module memories, item locks and daily counts. It runs both
  // before and after each test, so order between tests does not matter.
  static void reset_all() {
    bot::module::forget_all_memories_for_tests();
    reset_item_locks_for_tests();
    day_counter::reset_for_tests();
  }
  // Runs the module on a fresh copy of `state`.
  korva_sf_core::Result<void> run() {
    {
      // Each run starts from `state` again, so whatever an answer changed in the session is gone
      // by the next run. Only memories, counters and the clock carry over, which is exactly what
      // the tests with several runs check.
      std::unique_lock lock(session->lock);
      session->session.gamestate = std::make_unique<gs::GameState>(state);
    }
    return f.run_module(&item::run, session);
  }
  std::vector<std::string> warnings() const { return logs.messages(kTarget, Level::Warn); }
  std::vector<std::string> infos() const { return logs.messages(kTarget, Level::Info); }
  // Whether `sent` is the sale of bag index `i` (the game picks the shop it goes to).
  bool is_sale(const std::string& sent, std::size_t i) {
    // The expected text ends in four characters that name the shop, such as "/3/1". They are cut
    // off and both possible endings are tried, because either shop is a valid buyer.
    const std::string sale = text(command::SellShop{
        .item_pos = bag_position(i), .item_ident = state.character.inventory[i]->command_ident()});
    const std::string stem = sale.substr(0, sale.size() - 4);
    return sent == stem + "/3/1" || sent == stem + "/4/1";
  }

  korva_testing::LogCapture logs;
  engine::testing::BotFixture f;
  node::SessionHandle session;
  gs::GameState state = state_with({});
};

TEST_F(ItemRun, WithoutAGameStateTheRunFails) {
  // Calls the module directly, since the fixture's `run()` would first install a game state.
  auto r = f.run_module(&item::run, session);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt::format("{}", r.error()), "Received an empty response from the server");
}

// The same gemmed hat can be both extracted from and equipped. The first run may only extract,
// because a success returns at once; equipping has to wait for the second run.
TEST_F(ItemRun, ASuccessfulExtractionEndsTheRun) {
  state.blacksmith = gs::Blacksmith{};
  // Extractions are left today, so it is the module's memory and settings that decide whether the
  // blacksmith is asked.
  state.blacksmith->dismantle_left = 3;
  state.character.inventory[1] = make(K::Hat).attrs(50).gem(gs::GemType::Luck, 10);
  // Built from the item before any run, so both expected texts carry the identity of the hat as it
  // lies in the bag.
  const std::string extract = text(command::Blacksmith{bag_position(1), gs::BlacksmithAction::GemExtract,
                                                       state.character.inventory[1]->command_ident()});
  const std::string equip = text(command::Equip{.from_pos = bag_position(1),
                                                .to_slot = EquipmentSlot::Hat,
                                                .item_ident = state.character.inventory[1]->command_ident()});
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), std::vector<std::string>{extract});
  // The attempt holds the item back for a while; the next run equips it.
  ASSERT_TRUE(run());
  // The second run sees the gem still in the hat, since the state was copied afresh. The
  // remembered attempt alone keeps it from extracting again.
  EXPECT_EQ(f.sent(), (std::vector<std::string>{extract, equip}));

  // With gems and selling both off the blacksmith is never asked.
  item_memory(f.key()).extraction_attempts.reset();
  // The run enters the extraction step when either of these two is on, so both must be off. The
  // attempt was cleared above, so it cannot be the reason that nothing is sent.
  f.settings.auto_equip_gems = false;
  f.settings.auto_sell_items = false;
  f.settings.auto_equip_better = false;
  ASSERT_TRUE(run());
  // Still the two requests from before: the third run sent nothing.
  EXPECT_EQ(f.sent().size(), 2u);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(ItemRun, ARefusedExtractionIsLoggedAndTheRunGoesOn) {
  state.blacksmith = gs::Blacksmith{};
  state.blacksmith->dismantle_left = 3;
  state.character.inventory[1] = make(K::Hat).attrs(50).gem(gs::GemType::Luck, 10);
  // The first request takes this answer, and that is the extraction, as it comes before equipping.
  f.answer("Error:item is busy");
  ASSERT_TRUE(run());
  const auto sent = f.sent();
  // The refused extraction and then the equip, in a single run.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].starts_with("PlayerItemMove:")) << sent[1];  // the equip
  EXPECT_EQ(
      warnings(),
      std::vector<std::string>{
          "The blacksmith refused to extract a gem (Server responded with error: item is busy). Continuing with selling and equipping; the gemmed item stays in the bag unless \"sell gemmed items when the gem cannot be extracted\" is on."});
  // Within the hour the same refusal is not logged again.
  item_memory(f.key()).extraction_attempts.reset();
  f.answer("Error:item is busy");
  ASSERT_TRUE(run());
  // Two more requests, so the extraction was asked again. The hour limits only the message, not
  // the request.
  EXPECT_EQ(f.sent().size(), 4u);
  EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(ItemRun, ABlacksmithNotAvailablePastTheShownWordsWaitsForTheNextLevelToo) {
  // Selling and equipping are off here, so every request counted below is one to the blacksmith.
  f.settings.auto_sell_items = false;
  f.settings.auto_equip_better = false;
  state.blacksmith = gs::Blacksmith{};
  state.blacksmith->dismantle_left = 3;
  state.character.inventory[1] = make(K::Hat).attrs(50).gem(gs::GemType::Luck, 10);
  // The display quotes the start of the server's words; the rule reads them whole.
  f.answer("Error:" + std::string(200, '.') + " Blacksmith not available");
  ASSERT_TRUE(run());
  // With the remembered attempt cleared, only the recorded level can stop the second run, so a
  // single request shows that the long refusal was recognised.
  item_memory(f.key()).extraction_attempts.reset();
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 1u);
}

// Follows the level gate through its whole life: closed by the refusal, warned about once an hour,
// worded by the setting, and open again one level higher.
TEST_F(ItemRun, ABlacksmithNotAvailableWaitsForTheNextLevel) {
  f.settings.auto_sell_items = false;
  f.settings.auto_equip_better = false;
  state.blacksmith = gs::Blacksmith{};
  state.blacksmith->dismantle_left = 3;
  state.character.inventory[1] = make(K::Hat).attrs(50).gem(gs::GemType::Luck, 10);
  // Mixed case on purpose: the rule matches in lower case, while the logged message must repeat
  // the server's own spelling.
  f.answer("Error:Blacksmith NOT available");
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 1u);
  // The count of 1 comes from the gemmed hat in the bag; the other four slots are empty.
  const std::string not_available =
      "The blacksmith is not available to this character (Server responded with error: Blacksmith NOT available), so no gem can be taken out of an item. Not asking again until it levels up. 1 gemmed item(s) in the bag stay unsellable until then.";
  const std::string stuck_off =
      "This character has no blacksmith yet (it unlocks at level 90; this one is 100), so a socketed gem can "
      "never be taken out, and a gemmed item is never sold, because that would destroy the gem. 1 item(s) in "
      "the bag are stuck behind this and the bag will not empty on its own. Either wait for level 90, take "
      "the "
      "gems out yourself, or turn on \"sell gemmed items when the gem cannot be extracted\", which SELLS THE "
      "GEM WITH THE ITEM.";
  const std::string stuck_on =
      "This character has no blacksmith yet (it unlocks at level 90; this one is 100), so a socketed gem can never be taken out. \"Sell gemmed items when the gem cannot be extracted\" is ON, so the 1 gemmed item(s) in the bag are sold WITH their gems.";
  EXPECT_EQ(warnings(), std::vector<std::string>{not_available});

  // Leaves the gate as the only thing that can keep the next runs from asking.
  item_memory(f.key()).extraction_attempts.reset();
  // Of these two runs the first logs the stuck warning and starts its hour; the second stays
  // silent within it.
  ASSERT_TRUE(run());
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 1u);  // not asked again at this level
  EXPECT_EQ(warnings(), (std::vector<std::string>{not_available, stuck_off}));
  // Exactly 60 minutes is enough, so the hour ends on the minute and not after it.
  f.clock->advance(minutes(60));
  ASSERT_TRUE(run());
  EXPECT_EQ(warnings(), (std::vector<std::string>{not_available, stuck_off, stuck_off}));
  // Changes the wording only: selling is off in this test, so the hat stays where it is.
  f.settings.sell_gemmed_when_stuck = true;
  f.clock->advance(minutes(60));
  ASSERT_TRUE(run());
  EXPECT_EQ(warnings(), (std::vector<std::string>{not_available, stuck_off, stuck_off, stuck_on}));

  // One level up the blacksmith is asked again.
  state.character.level = 101;
  ASSERT_TRUE(run());
  // The first refused request and this one. None of the runs in between sent anything.
  EXPECT_EQ(f.sent().size(), 2u);
}

TEST_F(ItemRun, ARefusedSaleIsSkippedForAnHourAndTheRunStillBuys) {
  // Three hats with clear ranks: 1000 is worn, 1 in the bag is worth only a sale, and 2000 in the
  // shop is worth buying.
  wear(state, EquipmentSlot::Hat, make(K::Hat).attrs(1000));
  state.character.inventory[0] = make(K::Hat).attrs(1);
  state.shops[gs::ShopType::Weapon].items[2] = make(K::Hat).attrs(2000);
  // The target is bag index 1, because the refused sale leaves the weak hat in index 0 and the
  // next slot is the first free one.
  const std::string buy =
      text(command::BuyShop{.shop_pos = {gs::ShopType::Weapon, 2},
                            .new_pos = bag_position(1),
                            .item_ident = state.shops[gs::ShopType::Weapon].items[2].command_ident()});
  // Goes to the sale, which is sent before the purchase.
  f.answer("Error:cannot sell that");
  ASSERT_TRUE(run());
  auto sent = f.sent();
  // The refusal did not end the run: the sale and the purchase are both there.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(is_sale(sent[0], 0)) << sent[0];
  EXPECT_EQ(sent[1], buy);
  EXPECT_EQ(
      warnings(),
      std::vector<std::string>{
          "Items: the server refused to buy an item (Server responded with error: cannot sell that). Skipping it and continuing: it will be offered again in an hour."});

  // One minute short of the hour, so the hat is not offered and the run goes straight to the
  // purchase. The purchase repeats because each run starts from the same copied shop.
  f.clock->advance(minutes(59));
  ASSERT_TRUE(run());
  sent = f.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], buy);
  // The held item is skipped silently; a second refusal would have logged again.
  EXPECT_EQ(warnings().size(), 1u);

  // Brings the total to 60 minutes, when the hold ends.
  f.clock->advance(minutes(1));
  ASSERT_TRUE(run());
  sent = f.sent();
  // Only one request was added: this sale is accepted, and a successful sale ends the run before
  // the purchase.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_TRUE(is_sale(sent[3], 0)) << sent[3];
}

// A socketing the answer does not show done is not planned again in the run, which goes on to the
// mannequin.
TEST_F(ItemRun, ASocketingTheAnswerDoesNotShowIsSentOnceAndTheRunGoesOnToTheMannequin) {
  // Without this a sale could end the run before the socketing step is reached.
  f.settings.auto_sell_items = false;
  f.settings.use_manequin = true;
  // The decision line checked below is written only with this setting on.
  f.settings.diagnostic_logging = true;
  // A hat with an empty socket and no attributes: it can take the gem, and it scores 0 against the
  // mannequin.
  wear(state, EquipmentSlot::Hat, make(K::Hat).socket());
  state.character.inventory[0] = gem_item(gs::GemType::Strength, 50);
  state.character.mannequin = gs::Equipment{};
  (*state.character.mannequin)[EquipmentSlot::Hat] = make(K::Hat).attrs(5000);
  const std::string socket =
      text(command::Equip{.from_pos = bag_position(0),
                          .to_slot = EquipmentSlot::Hat,
                          .item_ident = state.character.inventory[0]->command_ident()});
  // The answers leave the gem in the bag, so the next round plans the same socketing again.
  ASSERT_TRUE(run());
  auto sent = f.sent();
  // The socketing and then the swap. The loop's second round planned the same text, compared it
  // with the last request and stopped without sending.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), socket), 1);
  EXPECT_EQ(sent.back(), "PlayerDummySwap:301/1");
  EXPECT_EQ(
      infos(),
      std::vector<std::string>{
          "Mannequin: swapping equipment: stored set scores 15000 vs 0 (class-weighted, main attribute not regressed)"});
  // This line comes from another log target, so it is asked for by its own name. Body is the worn
  // set and mannequin the stored one.
  EXPECT_EQ(
      logs.messages("korva_sf_lib::bot::diag", Level::Info),
      std::vector<std::string>{"[DECIDE items] action=swap_mannequin body=0 mannequin=15000 margin=1.1"});

  // A refused socketing ends the loop, not the run.
  f.answer("Error:no socket");
  // The last request is local to a run, so the same socketing is planned and sent again here, this
  // time to be refused.
  ASSERT_TRUE(run());
  sent = f.sent();
  // Two requests for each of the two runs: one socketing and one swap.
  ASSERT_EQ(sent.size(), 2u + 2u);
  EXPECT_EQ(sent.back(), "PlayerDummySwap:301/1");
  // Tells the two ways of stopping apart: this message carries the server's error, not the note
  // about a repeated plan.
  EXPECT_EQ(logs.messages(kTarget, Level::Debug).back(),
            "Items: gem socketing stopped: Server responded with error: no socket");
}

// The character has nothing to equip, sell or buy, so every run falls through to the restock at
// the end.
TEST_F(ItemRun, RestocksAlternateShopsAndCountOnlyOnSuccess) {
  f.settings.shop_refresh_with_mushrooms = true;
  f.settings.shop_refresh_max_per_day = 3;
  const std::string weapon = text(command::RefreshShop{.shop = gs::ShopType::Weapon});
  const std::string magic = text(command::RefreshShop{.shop = gs::ShopType::Magic});

  // The balance goes from 100 to 99, so the message reports 1 mushroom.
  f.answer(resources(99, 1'000'000));
  ASSERT_TRUE(run());
  // Fails the second restock. The count stays at 1, so the next run picks the Magic shop once
  // more.
  f.answer("Error:no wares");
  auto failed = run();
  ASSERT_FALSE(failed);
  // Restocking is the last step, and its failure is the result of the run.
  EXPECT_EQ(failed.error().text(), "no wares");
  f.answer(resources(150, 1'000'000));  // the balance rose
  ASSERT_TRUE(run());
  ASSERT_TRUE(run());
  ASSERT_TRUE(run());  // three today: no more
  // Four requests for five runs. Magic appears twice because the first one failed, and the fifth
  // run found three restocks already counted.
  EXPECT_EQ(f.sent(), (std::vector<std::string>{weapon, magic, magic, weapon}));
  EXPECT_EQ(
      infos(),
      (std::vector<std::string>{
          "Shop: neither shelf held anything, so the Weapon shop was restocked for 1 mushroom(s). 1 of 3 today.",
          "Shop: neither shelf held anything, so the Magic shop was restocked for 0 mushroom(s). 2 of 3 today.",
          "Shop: neither shelf held anything, so the Weapon shop was restocked for 0 mushroom(s). 3 of 3 today."}));
  // Three and not four, as the refused request was never counted.
  EXPECT_EQ(day_counter::count_today("shop_refresh", f.key(), *f.clock), 3u);

  // The default of 0 restocks never; the mushroom reserve holds as well.
  day_counter::reset_for_tests();
  // A new day with cleared counters, so the runs below are held back by the setting and the
  // reserve and not by the earlier restocks.
  f.clock->advance(std::chrono::hours(24));
  f.settings.shop_refresh_max_per_day = 0;
  ASSERT_TRUE(run());
  f.settings.shop_refresh_max_per_day = 3;
  // The balance equals the reserve exactly, so there is no mushroom above it to spend.
  state.character.mushrooms = f.settings.min_mushrooms;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 4u);
}

// A hat as the game sends it: 19 numbers with the model, the armour and the price.
std::string hat_numbers(int model, int price) {
  // Fills 19 fields, all 0 except index 0, 3, 5 and 13. For example hat_numbers(2, 200) gives
  // 6/0/0/2/0/10/0/0/0/0/0/0/0/200/0/0/0/0/0.
  std::string out;
  for (int i = 0; i < 19; ++i)
    out += fmt::format("{}{}", i ? "/" : "", i == 0 ? 6 : i == 3 ? model : i == 5 ? 10 : i == 13 ? price : 0);
  return out;
}

// A started bot with the real module table: the login answer's bag holds two hats, the user locked the
// first, and the Items module sells the second.
// Three spenders in one cycle with 5 of the day's 20 mushrooms left: the Items module buys an hourglass
// for 5, and the Potion module's mushroom bottle and a mushroom mount then find the limit used up,
// though the balance in the game's answer has not moved yet. The next count takes the 5 once.
TEST_F(ItemRun, SpendersOfOneCycleShareTheSpendingLimit) {
  f.settings.mushroom_budget_enabled = true;
  f.settings.mushroom_budget_amount = 20;
  // The first count sets the starting balance and the second sees it fall from 115 to 100. That is
  // the 15 already spent, leaving 5 of the 20.
  mushroom_budget::record_cycle(f.key(), 115, f.settings, *f.clock);
  mushroom_budget::record_cycle(f.key(), 100, f.settings, *f.clock);  // 15 spent today
  // These three steps come before the collectibles and could end the run first.
  f.settings.auto_equip_better = false;
  f.settings.auto_sell_items = false;
  f.settings.auto_equip_gems = false;
  f.settings.buy_better_items_mushrooms = true;
  // Equal to the price of the hourglass below, so the price cap lets it through and only the
  // shared limit is under test.
  f.settings.max_item_mushroom_price = 5;
  f.settings.buy_life_potions_with_mush = true;
  f.settings.use_bottles = false;
  f.settings.auto_mount = true;
  f.settings.mount_type = gs::Mount::Tiger;
  f.settings.use_mushrooms_mount = true;
  f.settings.auto_mount_buy_lower = false;
  // The total of 20 checked at the end needs the 15 recorded above to survive this call.
  bot::module::forget_all_memories_for_tests();
  auto& magic = state.shops[gs::ShopType::Magic];
  magic.typ = gs::ShopType::Magic;
  magic.items[0] = make(K::QuickSandGlass).price(100).mushrooms(5);
  // Also 5 mushrooms: it would fit the limit alone, but not after the hourglass.
  gs::Item bottle = make(K::Potion).price(0).mushrooms(5);
  bottle.typ.potion = gs::Potion{gs::PotionType::EternalLife, gs::PotionSize::Large, std::nullopt};
  magic.items[1] = bottle;

  ASSERT_TRUE(run());
  ASSERT_EQ(f.sent().size(), 1u);
  EXPECT_TRUE(f.sent()[0].starts_with("PlayerItemMove:")) << f.sent()[0];
  // Runs on the session as the purchase left it; the fixture's `run()` would put a fresh state in
  // its place.
  ASSERT_TRUE(f.run_module(&potion::run, session));
  ASSERT_TRUE(f.run_module(&mount::run, session));
  // Neither module sent anything: the 5 granted to the hourglass already fill the limit.
  EXPECT_EQ(f.sent().size(), 1u);
  EXPECT_TRUE(logs.contains("Large EternalLife: 5 mushrooms would go past the spending limit"));
  // The balance is still 100, so no new drop is seen and the granted 5 is added once: 15 + 5 = 20.
  mushroom_budget::record_cycle(f.key(), 100, f.settings, *f.clock);
  EXPECT_EQ(mushroom_budget::ledger(f.key()).spent, 20u);
  bot::module::forget_all_memories_for_tests();
}

// Also when the locks could not be read at their first look (every item is locked until they read).
TEST(ItemBot, AStartedBotSellsAnUnlockedItemAndNeverTheLockedOne) {
  // The first pass reads the locks normally. In the second the first attempt to open the lock file
  // fails with EMFILE.
  for (int first_open_fails : {0, EMFILE}) {
    engine::testing::BotFixture f;
    reset_item_locks_for_tests();
    store::StoreFaults faults;
    if (first_open_fails != 0)
      faults.fail(store::Call::Open, f.home / "korva-sf/item_locks.json", first_open_fails);
    bot::module::forget_all_memories_for_tests();
    f.table = *engine::default_module_table();
    f.settings.keep_slots_free = 0;
    f.settings.auto_equip_better = false;
    f.settings.sell_ignore_better = false;  // the bare hats would be upgrades for the empty head
    // Type, model and price match the first hat of the login answer, hat_numbers(1, 100); that
    // match is what ties the lock to the item.
    const korva_sf_core::command::ItemCommandIdent locked{6, 1, 100, 0};
    // Written before the engine starts, so the lock is in place for the first cycle. The doubled
    // braces are fmt's escape for single ones.
    f.home.write("korva-sf/item_locks.json",
                 fmt::format(R"({{"accounts": {{"{}": ["{}"]}}}})", f.key(), fmt_item_key(locked)));
    // Nineteen zeros stand for one empty bag slot. Two hats and three of these make up the five
    // slots sent below.
    std::string zeros = "0";
    for (int i = 1; i < 19; ++i)
      zeros += "/0";
    const std::string login = engine::testing::login_answer() + "&backpack:" + hat_numbers(1, 100) + "/" +
                              hat_numbers(2, 200) + "/" + zeros + "/" + zeros + "/" + zeros;
    f.server.set_handler([&f, login](const korva_testing::RawRequest& r) {
      const std::string text = korva_testing::decode_modern(r);
      // The handler and the test both reach the recorded commands, so they are added under the
      // fixture's mutex.
      std::lock_guard lock(f.mu);
      // The login is answered but not recorded, so the list holds only what the modules sent.
      if (text.starts_with("AccountLogin:")) return korva_testing::FakeAnswer{200, login};
      f.commands.push_back(text);
      return korva_testing::FakeAnswer{200, "a:1"};
    });
    std::promise<void> first_cycle_over;
    std::atomic<bool> told{false};
    f.waiter->set_hook([&](std::size_t, std::chrono::nanoseconds d) {
      // A one-second wait is taken as the end of the first cycle. The exchange lets only the first
      // such wait set the promise, because setting it twice throws.
      if (d == std::chrono::seconds(1) && !told.exchange(true)) first_cycle_over.set_value();
    });
    auto bot = engine::Engine::start(f.make_session(), f.settings, f.env());
    first_cycle_over.get_future().wait();
    // Stopped before the results are read and before the locals that the waiter's hook refers to
    // go out of scope.
    bot->stop();

    // Cuts off the shop ending as the fixture's `is_sale` does, but from a bag index and an
    // identity, because this test has no `state` to look the item up in.
    auto sale_stem = [](std::size_t i, command::ItemCommandIdent ident) {
      const std::string sale = text(command::SellShop{.item_pos = bag_position(i), .item_ident = ident});
      return sale.substr(0, sale.size() - 4);
    };
    const std::string sold = sale_stem(1, {6, 2, 200, 0}), kept = sale_stem(0, locked);
    const auto sent = f.sent();
    auto sells = [&](const std::string& stem) {
      return std::any_of(sent.begin(), sent.end(),
                         [&](const std::string& c) { return c == stem + "/3/1" || c == stem + "/4/1"; });
    };
    // Asked only of the pass without a fault: with the first read failing, everything may still be
    // locked during the one cycle that is watched.
    if (first_open_fails == 0) {
      EXPECT_TRUE(sells(sold)) << sold << "\n" << fmt::format("{}", fmt::join(sent, "\n"));
    }
    // Shows that the planned fault was really met, so the second pass did test a failed open.
    EXPECT_EQ(faults.left(), 0);
    EXPECT_FALSE(sells(kept)) << first_open_fails;
    for (const std::string& c : sent)
      EXPECT_FALSE(c.starts_with(kept + "/")) << c;  // nothing at all is done with the locked hat
    // The locks are kept outside the fixture, so the next pass must not start with the ones read
    // here.
    reset_item_locks_for_tests();
  }
}

}  // namespace
}  // namespace korva_sf_lib::bot::item
