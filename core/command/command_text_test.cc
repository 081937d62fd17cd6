/*
 * Pins down the exact text that Command::request_string() gives for the command variants, and
 * checks the helpers sha1_hex, password_hash and escape_text on their own. Table tests hold pairs
 * of a command and its expected text; the refusal tests take the other path, where
 * request_string() yields a CoreError instead of a string. Together the first table and the
 * SellShop test touch every Kind, so a newly added variant needs a row here. The tests share one
 * piece of process-wide state, the Settings behind settings() and set_settings(). Register rows
 * expect the default mail domain, so a test that changes the settings has to put them back.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/command/command.h"
#include "core/command/command_args.h"
#include "core/command/command_variants.h"

namespace korva_sf_core::command {
namespace {

using namespace gamestate;

// Four different values, so that a swapped or dropped field shows up in the text. Item commands
// that send the ident end in typ/full_model_id/price/mush_price, which is the "/1/2/3/4" tail in
// the expected strings.
const ItemCommandIdent kIdent{.typ = 1, .full_model_id = 2, .price = 3, .mush_price = 4};
// Serves as the Login input and as the expected result of password_hash("secret"). Login does not
// send it as it stands: the expected text carries a different digest, followed by the login count.
// ChangeMailAddress takes the plain password and does send this very hash.
constexpr std::string_view kSecretHash = "579bf85ba0a40f1e51655ea4a7351194c6b0afc1";  // of "secret"

// Shortens table rows that need an EnchantmentIdent. The result of from() is dereferenced without
// a check, so only pass numbers that from() accepts; the rows use 41 and 11.
EnchantmentIdent enchantment(std::uint8_t v) {
  return *EnchantmentIdent::from(v);
}

// One row of a table test. The texts are compared whole, so separators, empty fields and a
// trailing slash count as much as the values do.
struct TextCase {
  // Converted implicitly from the variant struct written in the row. Fields a row leaves out keep
  // their defaults, so FinishQuest{} also tests the default skip, sent as 0. Designated
  // initializers must follow declaration order, so reordering fields in a variant struct breaks
  // these rows at compile time.
  Command command;
  // The command name, a colon, then arguments joined by slashes. The colon stays when there are no
  // arguments, as in "Poll:"; the one row without it is HellevatorViewGuildRanking.
  std::string expected;
};

// One representative of every variant but SellShop (random, tested below), in catalogue order.
std::vector<TextCase> every_variant_text() {
  // Many rows check a conversion. Zero-based positions go out one higher: ToiletDrop at slot 3 of
  // the main inventory gives 2/4. Ranking pages become the rank 51 * page + 26, so page 0 asks for
  // 26, page 1 for 77 and page 3 for 179. Companions send 101 for the Warrior, 102 for the Mage
  // and 103 for the Scout in place of an inventory number. Enum numbers depend on the command:
  // HabitatType::Water is 4 in BrewPotion but 5 in FightPetOpponent.
  return {
      {Custom{.cmd_name = "X", .arguments = {"a", "b"}}, "X:a/b"},
      {Login{.username = "user", .pw_hash = std::string(kSecretHash), .login_count = 3},
       "AccountLogin:user/8a73f4ff69458e17fe0027b63f1996cb07d48ab3/3/unity3d_webglplayer//307000000000///0/"},
      {SSOLogin{.uuid = "u-1", .character_id = "c-2", .bearer_token = "tok"},
       "SFAccountCharLogin:u-1/c-2/unity3d_webglplayer//307000000000"},
      {Register{.username = "bob",
                .password = "pw",
                .gender = Gender::Male,
                .race = Race::Elf,
                .class_ = Class::Mage},
       "AccountCreate:bob/pw/bob@korva-node.invalid/2/2/2/8,203,201,6,199,3,1,2,1/0//en"},
      {Update{}, "Poll:"},
      {HallOfFamePage{.page = 1}, "PlayerGetHallOfFame:77//25/25"},
      {HallOfFameFortressPage{.page = 0}, "FortressGetHallOfFame:26//25/25"},
      {ViewPlayer{.ident = "Anna"}, "PlayerLookAt:Anna"},
      {BuyBeer{}, "PlayerBeerBuy:"},
      {StartQuest{.quest_pos = 0, .overwrite_inv = true}, "PlayerAdventureStart:1/1"},
      {CancelQuest{}, "PlayerAdventureStop:"},
      {FinishQuest{.skip = TimeSkip::Glass}, "PlayerAdventureFinished:2"},
      {StartWork{.hours = 10}, "PlayerWorkStart:10"},
      {CancelWork{}, "PlayerWorkStop:"},
      {FinishWork{}, "PlayerWorkFinished:"},
      {CheckNameAvailable{.name = "Neo"}, "AccountCheck:Neo"},
      {BuyMount{.mount = Mount::Dragon}, "PlayerMountBuy:4"},
      {IncreaseAttribute{.attribute = AttributeType::Luck, .increase_to = 100},
       "PlayerAttributIncrease:5/100"},
      {RemovePotion{.pos = 2}, "PlayerPotionKill:3"},
      {CheckArena{}, "PlayerArenaEnemy:"},
      {Fight{.name = "x", .use_mushroom = false}, "PlayerArenaFight:x/0"},
      {CollectCalendar{}, "PlayerOpenCalender:"},
      {CollectAdventsCalendar{}, "AdventsCalendarClaimReward:"},
      {ViewGuild{.guild_ident = "Guild A"}, "GroupLookAt:Guild A"},
      {GuildFound{.name = "G"}, "GroupFound:G"},
      {GuildInvitePlayer{.name = "p"}, "GroupInviteMember:p"},
      {GuildKickPlayer{.name = "p"}, "GroupRemoveMember:p"},
      {GuildSetLeader{.name = "p"}, "GroupSetLeader:p"},
      {GuildToggleOfficer{.name = "p"}, "GroupSetOfficer:p"},
      {GuildLoadMushrooms{}, "GroupIncreaseBuilding:0"},
      {GuildIncreaseSkill{.skill = GuildSkill::Pet, .current = 7}, "GroupSkillIncrease:2/7"},
      {GuildJoinAttack{}, "GroupReadyAttack:"},
      {GuildJoinDefense{}, "GroupReadyDefense:"},
      {GuildAttack{.guild = "Foes"}, "GroupAttackDeclare:Foes"},
      {GuildRaid{}, "GroupRaidDeclare:"},
      {GuildPortalBattle{}, "GroupPortalBattle:"},
      {GuildGetFightableTargets{}, "GroupFightableTargets:"},
      {ToiletFlush{}, "PlayerToilettFlush:"},
      {ToiletOpen{}, "PlayerToilettOpenWithKey:"},
      {ToiletDrop{.item_pos = {PlayerItemPlace::MainInventory, 3}}, "PlayerToilettLoad:2/4"},
      {BuyShop{.shop_pos = {ShopType::Magic, 2},
               .new_pos = {PlayerItemPlace::ExtendedInventory, 0},
               .item_ident = kIdent},
       "PlayerItemMove:4/3/5/1/1/2/3/4"},
      {PlayerItemMove{.from = {PlayerItemPlace::Equipment, 0},
                      .to = {PlayerItemPlace::MainInventory, 5},
                      .item_ident = kIdent},
       "PlayerItemMove:1/1/2/6/1/2/3/4"},
      {ItemMove{
           .from = {ItemPlace::WeaponShop, 0}, .to = {ItemPlace::FortressChest, 4}, .item_ident = kIdent},
       "PlayerItemMove:3/1/5/5/1/2/3/4"},
      {UsePotion{.from = {ItemPlace::MageShop, 1}, .item_ident = kIdent}, "PlayerItemMove:4/2/1/0/1/2/3/4"},
      {MessageOpen{.pos = 0}, "PlayerMessageView:1"},
      {MessageDelete{.pos = -1}, "PlayerMessageDelete:-1"},
      {PlayerNewsView{.news_id = 123}, "PlayerNewsView:123"},
      {ViewScrapbook{}, "PlayerPollScrapbook:"},
      {ViewPet{.pet_id = 12}, "PetsGetStats:12"},
      {UnlockFeature{.unlockable = {3, -1}}, "UnlockFeature:3/-1"},
      {FightPortal{}, "PlayerPortalBattle:"},
      {UpdateDungeons{}, "PlayerDungeonOpen:"},
      {FightClassDungeon{.index = 2, .use_mushroom = true}, "PlayerDungeonBattle:102/1"},
      {FightDungeon{.dungeon = {LightDungeon::NordicGods}, .use_mushroom = false},
       "PlayerDungeonBattle:19/0"},
      {FightTower{.current_level = 5, .use_mush = true}, "PlayerTowerBattle:5/1"},
      {FightPetOpponent{.habitat = HabitatType::Water, .opponent_id = 77}, "PetsPvPFight:0/77/5"},
      {FightPetDungeon{.use_mush = true, .habitat = HabitatType::Shadow, .enemy_pos = 3, .player_pet_id = 9},
       "PetsDungeonFight:1/1/3/9"},
      {BrewPotion{.fruit_type = HabitatType::Water}, "PlayerWitchBrewPotion:4"},
      {GuildSetInfo{.description = "a/b", .emblem = {"E1/x"}}, "GroupSetDescription:E1/x\u00a7a$sb"},
      {GambleSilver{.amount = 1000}, "PlayerGambleGold:1000"},
      {GambleMushrooms{.amount = 2}, "PlayerGambleCoins:2"},
      {SendMessage{.to = "x", .msg = "a/b:c"}, "PlayerMessageSend:x/a$sb$cc"},
      {SetDescription{.description = "hi, you"}, "PlayerSetDescription:hi$C you"},
      {WitchDropCauldron{.item_pos = {PlayerItemPlace::MainInventory, 0}}, "PlayerWitchSpendItem:2/1"},
      {Blacksmith{.item_pos = {PlayerItemPlace::Equipment, 8},
                  .action = BlacksmithAction::GemExtractWithMushrooms,
                  .item_ident = kIdent},
       "PlayerItemMove:1/9/213/-1/1/2/3/4"},
      {BlacksmithCompanion{.companion = CompanionClass::Scout,
                           .slot = EquipmentSlot::Shield,
                           .action = BlacksmithAction::Upgrade,
                           .item_ident = kIdent},
       "PlayerItemMove:103/10/204/-1/1/2/3/4"},
      {GuildSendChat{.message = "#1"}, "GroupChat:$r1"},
      {WitchEnchant{.enchantment = enchantment(41)}, "PlayerWitchEnchantItem:41/1"},
      {WitchEnchantCompanion{.enchantment = enchantment(11), .companion = CompanionClass::Warrior},
       "PlayerWitchEnchantItem:11/101"},
      {UpdateLureSuggestion{}, "PlayerGetHallOfFame:-4//0/0"},
      {ViewLureSuggestion{.suggestion = {7}}, "PlayerGetHallOfFame:7//0/0"},
      {SpinWheelOfFortune{.payment = FortunePayment::FreeTurn}, "WheelOfFortune:2"},
      {CollectEventTaskReward{.pos = 0}, "DailyTaskClaim:2/1"},
      {CollectDailyQuestReward{.pos = 2}, "DailyTaskClaim:1/3"},
      {Equip{.from_pos = {PlayerItemPlace::MainInventory, 1},
             .to_slot = EquipmentSlot::Ring,
             .item_ident = kIdent},
       "PlayerItemMove:2/2/1/7/1/2/3/4"},
      {EquipCompanion{.from_pos = {PlayerItemPlace::MainInventory, 1},
                      .to_slot = EquipmentSlot::Hat,
                      .item_ident = kIdent,
                      .to_companion = CompanionClass::Mage},
       "PlayerItemMove:2/2/102/1/1/2/3/4"},
      {EquipMannequin{.from_pos = {PlayerItemPlace::ExtendedInventory, 2},
                      .to_slot = EquipmentSlot::Weapon,
                      .item_ident = kIdent},
       "PlayerItemMove:5/3/301/9/1/2/3/4"},
      {FortressGather{.resource = FortressResourceType::Experience}, "FortressGather:3"},
      {FortressChangeEnemy{.msg_id = 42}, "FortressEnemy:0/42"},
      {FortressGatherSecretStorage{.stone = 5, .wood = 6}, "FortressGatherTreasure:5/6"},
      {FortressBuild{.f_type = FortressBuildingType::Wall}, "FortressBuildStart:12/0"},
      {FortressBuildCancel{.f_type = FortressBuildingType::Fortress}, "FortressBuildStop:1"},
      {FortressBuildFinish{.f_type = FortressBuildingType::GemMine, .mushrooms = 3},
       "FortressBuildFinished:5/3"},
      {FortressBuildUnit{.unit = FortressUnitType::Archer, .count = 10}, "FortressBuildUnitStart:3/10"},
      {FortressGemStoneSearch{}, "FortressGemstoneStart:"},
      {FortressGemStoneSearchCancel{}, "FortressGemStoneStop:"},
      {FortressGemStoneSearchFinish{.mushrooms = 1}, "FortressGemstoneFinished:1"},
      {FortressAttack{.soldiers = 30}, "FortressAttack:30"},
      {FortressNewEnemy{.use_mushroom = true}, "FortressEnemy:1"},
      {FortressSetCAEnemy{.msg_id = 9}, "FortressEnemy:0/9"},
      {FortressUpgradeHallOfKnights{}, "FortressGroupBonusUpgrade:"},
      {FortressUpgradeUnit{.unit = FortressUnitType::Soldier}, "FortressUpgrade:1"},
      {Whisper{.player_name = "bob", .message = "a&b"}, "PlayerMessageWhisper:bob/a$+b"},
      {UnderworldCollect{.resource = UnderworldResourceType::Souls}, "UnderworldGather:2"},
      {UnderworldUnitUpgrade{.unit = UnderworldUnitType::Keeper}, "UnderworldUpgradeUnit:3"},
      {UnderworldUpgradeStart{.building = UnderworldBuildingType::Keeper, .mushrooms = 0},
       "UnderworldBuildStart:10/0"},
      {UnderworldUpgradeCancel{.building = UnderworldUnitType::Troll}, "UnderworldBuildStop:2"},
      {UnderworldUpgradeFinish{.building = UnderworldBuildingType::HeartOfDarkness, .mushrooms = 5},
       "UnderworldBuildFinished:1/5"},
      {UnderworldAttack{.player_id = 123}, "UnderworldAttack:123"},
      {RollDice{.payment = RollDicePrice::Hourglass,
                .dices = {DiceType::ReRoll, DiceType::Silver, DiceType::Stone, DiceType::Wood,
                          DiceType::Hourglass}},
       "RollDice:2/0/1/2/3/6"},
      {PetFeed{.pet_id = 4, .fruit_idx = 2}, "PlayerPetFeed:4/2"},
      {GuildPetBattle{.use_mushroom = false}, "GroupPetBattle:0"},
      {IdleUpgrade{.typ = IdleBuildingType::Seat, .amount = IdleUpgradeAmount::Max}, "IdleIncrease:1/-1"},
      {IdleSacrifice{}, "IdlePrestige:0"},
      {IdleMercantBuy{.item = 3}, "IdleMercantBuy:3"},
      {UpgradeSkill{.attribute = AttributeType::Strength, .next_attribute = 11},
       "PlayerAttributIncrease:1/11"},
      {RefreshShop{.shop = ShopType::Weapon}, "PlayerNewWares:1"},
      {HallOfFameGroupPage{.page = 2}, "GroupGetHallOfFame:128//25/25"},
      {HallOfFameUnderworldPage{.page = 0}, "UnderworldGetHallOfFame:26//25/25"},
      {HallOfFamePetsPage{.page = 1}, "PetsGetHallOfFame:77//25/25"},
      {SwapMannequin{}, "PlayerDummySwap:301/1"},
      {UpdateFlag{.flag = Flag::Germany}, "PlayerSetFlag:de"},
      {BlockGuildInvites{.block_invites = true}, "PlayerSetNoGroupInvite:1"},
      {ShowTips{.show_tips = false}, "PlayerTutorialStatus:268435455"},
      {ChangePassword{.username = "bob", .old = "old", .new_ = "new"},
       "AccountPasswordChange:bob/2e58112c324d77e5c3dc373a90cdcf5a45c6f850/106/37ab1d5a7ded9bb7a87384d2fd7c30beeb90a591/"},
      {ChangeMailAddress{.old_mail = "a@x.y", .new_mail = "b@x.y", .password = "secret", .username = "bob"},
       "AccountMailChange:a@x.y/b@x.y/bob/579bf85ba0a40f1e51655ea4a7351194c6b0afc1/106"},
      {SetLanguage{.language = "de"}, "AccountSetLanguage:de"},
      {SetPlayerRelation{.player_id = 5, .relation = Relationship::Ignored}, "PlayerFriendSet:5/-1"},
      {SetPortraitFrame{.portrait_id = 3}, "PlayerSetActiveFrame:3"},
      {SwapRunes{.from = ItemPlace::MainInventory, .from_pos = 0, .to = ItemPlace::Equipment, .to_pos = 4},
       "PlayerSmithSwapRunes:2/1/1/5"},
      {ChangeItemLook{.inv = ItemPlace::Equipment, .pos = 8, .raw_model_id = 500},
       "ItemChangePicture:1/9/500"},
      {ExpeditionPickEncounter{.pos = 1}, "ExpeditionProceed:2"},
      {ExpeditionContinue{}, "ExpeditionProceed:1"},
      {ExpeditionPickReward{.pos = 2}, "ExpeditionProceed:3"},
      {ExpeditionStart{.pos = 0}, "ExpeditionStart:1"},
      {LegendaryDungeonEnter{.theme = LegendaryDungeonTheme::VileVacation}, "IADungeonStart:8/0"},
      {LegendaryDungeonBuyCurse{.effect = DungeonEffectType::HardLock, .keys = 2},
       "IADungeonDebuffMerchantBuy:105/2"},
      {LegendaryDungeonBuyBlessing{.effect = DungeonEffectType::Raider, .keys = 1},
       "IADungeonMerchantBuy:1/1"},
      {LegendaryDungeonEncounterInteract{}, "IADungeonInteract:40"},
      {LegendaryDungeonEncounterEscape{}, "IADungeonInteract:41"},
      {LegendaryDungeonEncounterLeave{}, "IADungeonInteract:42"},
      {LegendaryDungeonMerchantNewGoods{}, "IADungeonInteract:50"},
      {LegendaryDungeonRoomLeave{}, "IADungeonInteract:51"},
      {LegendaryDungeonPlayRPC{.choice = RpsChoice::Paper}, "IADungeonInteract:91"},
      {LegendaryDungeonTakeItem{
           .item_idx = 0, .inventory_to = {PlayerItemPlace::MainInventory, 3}, .item_ident = kIdent},
       "PlayerItemMove:401/1/2/4/1/2/3/4"},
      {LegendaryDungeonRoomInteract{}, "IADungeonInteract:50"},
      {LegendaryDungeonForcedContinue{}, "IADungeonInteract:70"},
      {LegendaryDungeonMonsterCollectKey{}, "IADungeonInteract:60"},
      {LegendaryDungeonPickDoor{.pos = 0, .typ = DoorType::LockedDoor}, "IADungeonInteract:5"},
      {LegendaryDungeonPickGem{.gem_type = GemOfFateType::RustyHealingStone}, "IADungeonSelectSoulStone:23"},
      {LegendaryDungeonInteract{.val = 99}, "IADungeonInteract:99"},
      {ExpeditionSkipWait{.typ = TimeSkip::Mushroom}, "ExpeditionTimeSkip:1"},
      {SetQuestsInsteadOfExpeditions{.value = ExpeditionSetting::PreferQuests}, "UserSettingsUpdate:5/b"},
      {SetClientLanguage{.language = GameLanguage::Czech}, "UserSettingsUpdate:1/cs"},
      {HellevatorEnter{}, "GroupTournamentJoin:"},
      {HellevatorViewGuildRanking{}, "GroupTournamentRankingOwnGroup"},
      {HellevatorFight{.use_mushroom = true}, "GroupTournamentBattle:1"},
      {HellevatorBuy{
           .position = 0, .typ = HellevatorTreatType::ChocolateGoldCoin, .price = 50, .use_mushroom = true},
       "GroupTournamentMerchantBuy:1/13/50/2"},
      {HellevatorRefreshShop{}, "GroupTournamentMerchantReroll:"},
      {HellevatorJoinHellAttack{.use_mushroom = false, .plain = 2}, "GroupTournamentRaidParticipant:0/3"},
      {HellevatorClaimDaily{}, "GroupTournamentClaimDaily:"},
      {HellevatorClaimDailyYesterday{}, "GroupTournamentClaimDailyYesterday:"},
      {HellevatorClaimFinal{}, "GroupTournamentClaim:"},
      {HellevatorPreviewRewards{}, "GroupTournamentPreview:"},
      {HallOfFameHellevatorPage{.page = 3}, "GroupTournamentRankingAllGroups:179//25/25"},
      {ClaimablePreview{.msg_id = 77}, "PendingRewardView:77"},
      {ClaimableClaim{.msg_id = 78}, "PendingRewardClaim:78"},
      {BuyGoldFrame{}, "PlayerGoldFrameBuy:"},
      {LegendaryDungeonMonsterFight{}, "IADungeonInteract:20"},
      {LegendaryDungeonMonsterEscape{}, "IADungeonInteract:21"},
      {WorldBossEnter{}, "WorldBossEnter:"},
      {WorldBossUpdate{}, "WorldBossEventPoll:"},
      {WorldBossCollectDailyChests{}, "WorldBossOpenChest:1"},
      {WorldBossCollectBattleRewards{}, "WorldBossOpenChest:0"},
      {WorldBossChangeTarget{.target = WorldBossTarget::Bottom}, "WorldBossChangeLevel:3"},
      {WorldBossBuyCatapult{.length = 4}, "WorldBossUpgradeUnlock:4"},
      {WorldBossRemoveCatapult{}, "WorldBossUpgradeDestroy:"},
      {WorldBossBuyUpgrade{.offer_idx = 1, .use_mushrooms = false}, "WorldBossUpgradeBuy:2/1"},
      {WorldBossRerollUpgradeShop{}, "WorldBossUpgradeReroll:"},
      {WorldBossProjectileBuy{.offer_idx = 0, .amount = ProjectileAmount::Large}, "WorldBossAmmoBuy:1/2"},
      {CircusRankingDaily{}, "CircusRankingDaily:"},
      {CircusRankingTotal{}, "CircusRankingTotal:"},
      {CircusPreviewReward{}, "CircusPreviewReward:"},
      {DeedsAndTitlesPoll{}, "DeedsAndTitlesPoll:"},
      {GuildTournamentRaidConfigs{}, "GroupTournamentRaidConfigs:"},
      {GuildTournamentRankingOwnGroup{}, "GroupTournamentRankingOwnGroup:"},
      {GuildLookAtGlobalHof{}, "GroupLookAtGlobalHof:"},
      {PlayerLookAtGlobalHof{}, "PlayerLookAtGlobalHof:"},
      {FortressSecretDepotCollect{.resource = 2, .amount = 500}, "FortressSecretDepotCollectRequest:2/500"},
      {UnderworldLoadTimeMachine{.mushrooms = 10}, "UnderworldLoadTimeMachine:10"},
      {CircusJoin{}, "CircusJoin:"},
      {CircusStartBattle{.currency = 1, .monster_face_id = 7, .is_boss = true}, "CircusStartBattle:1/7/1"},
      {CircusSetMonsterMultiplierMode{.mode = 2, .monster_type = 8}, "CircusSetMonsterMultiplierMode:2/8"},
      {TravelingDungeonOpen{}, "TravelingDungeonOpen:"},
      {TravelingDungeonBattle{}, "TravelingDungeonBattle:"},
      {PlayerItemMoveMultiple{.item_values = "1/2/3"}, "PlayerItemMoveMultiple:1/2/3"},
      {LegendaryDungeonBuyLife{.theme = LegendaryDungeonTheme::AbyssOfMadness, .full = true, .mushrooms = 20},
       "IADungeonGetLife:6/2/20"},
      {DeedsAndTitlesInfo{}, "DeedsAndTitlesGetInfos:"},
      {DeedsHallOfFame{}, "DeedsAndTitlesDeedsGetHallOfFame:"},
      {DeedsHallOfFameGlobal{}, "DeedsAndTitlesDeedsGetHallOfFameGlobal:"},
      {WorldBossRankingWorld{}, "WorldBossRankingWorld:"},
      {WorldBossRankingInternational{}, "WorldBossRankingInternational:"},
      {WorldBossRankingFighter{}, "WorldBossRankingFighter:"},
      {WorldBossLogDays{}, "WorldBossLogDayInfos:"},
      {WorldBossLogRewards{}, "WorldBossLogRewards:"},
      {WorldBossPreviewWorldReward{}, "WorldBossPreviewWorldReward:"},
      {WorldBossPreviewInternationalReward{}, "WorldBossPreviewInternationalReward:"},
      {GuildTournamentViewRaid{}, "GroupTournamentViewRaid:"},
      {GuildTournamentPreviewSingle{}, "GroupTournamentPreviewSingle:"},
      {GuildHallOfFameGlobal{}, "GroupGetHallOfFameGlobal:"},
      {PlayerHallOfFameGlobal{}, "PlayerGetHallOfFameGlobal:"},
      {CombatLogView{}, "PlayerCombatLogView:"},
      {CombatLogDungeonInfo{}, "PlayerCombatLogDungeonInfo:"},
      {PlayerGetTower{}, "PlayerGetTower:"},
      {PlayerGetArenaEnemy{}, "PlayerGetArenaEnemy:"},
      {PlayerMessageList{}, "PlayerMessageList:"},
      {GetServerVersion{}, "GetServerVersion:"},
  };
}

// Walks the whole table and collects the kinds it meets, so it tests both the texts and the
// completeness of the table. Kinds are collected rather than texts because different variants may
// share a text: LegendaryDungeonMerchantNewGoods and LegendaryDungeonRoomInteract both give
// IADungeonInteract:50.
TEST(RequestText, EveryVariant) {
  // Starts with SellShop because the table has no row for it: its text varies between calls and
  // cannot be compared with one fixed string. Without this entry the final count would be one
  // short.
  std::set<Kind> seen{Kind::SellShop};
  for (const TextCase& c : every_variant_text()) {
    seen.insert(c.command.kind());
    auto text = c.command.request_string();
    // Has to be an ASSERT, since the next line dereferences the result and a refused command has
    // no text. The first refusal therefore ends the test and leaves the remaining rows unchecked,
    // whereas a wrong text is only recorded and the loop goes on.
    ASSERT_TRUE(text.has_value()) << c.command.name() << ": " << text.error().to_string();
    EXPECT_EQ(*text, c.expected) << c.command.name();
  }
  // Fails when a variant has no row. A second row for the same variant cannot hide the gap,
  // because the set keeps each kind once.
  EXPECT_EQ(seen.size(), kVariantCount);
}

// Argument numbers and special rows beyond the representative of each variant.
TEST(RequestText, ArgumentEncodings) {
  // Rows here cover defaults, limits and branches. MessageOpen at 2147483647 must give 2147483648,
  // so the step to one-based needs more than 32 signed bits, while MessageDelete sends -1
  // unchanged and turns 0 into 1. LegendaryDungeonPickDoor sends pos + 1, and the locked, double
  // locked and epic doors add 4 more: pos 2 gives 3 for GoldenDoor but 7 for DoubleLockedDoor.
  // Shadow dungeons use PlayerShadowBattle, except Twister, which goes out as
  // PlayerDungeonBattle:15. Custom joins its arguments without escaping them.
  const TextCase cases[] = {
      {Custom{.cmd_name = "X", .arguments = {}}, "X:"},
      {Custom{.cmd_name = "X", .arguments = {"a/b", "c:d"}}, "X:a/b/c:d"},
      {FinishQuest{}, "PlayerAdventureFinished:0"},
      {MessageDelete{.pos = 0}, "PlayerMessageDelete:1"},
      {MessageOpen{.pos = 2147483647}, "PlayerMessageView:2147483648"},
      {UpdateFlag{}, "PlayerSetFlag:"},
      {UpdateFlag{.flag = Flag::World}, "PlayerSetFlag:wr"},
      {ShowTips{.show_tips = true}, "PlayerTutorialStatus:0"},
      {SetQuestsInsteadOfExpeditions{.value = ExpeditionSetting::PreferExpeditions},
       "UserSettingsUpdate:5/a"},
      {SetClientLanguage{.language = GameLanguage::English}, "UserSettingsUpdate:1/en"},
      {RefreshShop{.shop = ShopType::Magic}, "PlayerNewWares:2"},
      {ToiletDrop{.item_pos = {PlayerItemPlace::ExtendedInventory, 0}}, "PlayerToilettLoad:5/1"},
      {UnderworldCollect{.resource = UnderworldResourceType::Silver}, "UnderworldGather:1"},
      {UnderworldCollect{.resource = UnderworldResourceType::ThirstForAdventure}, "UnderworldGather:3"},
      {UnderworldUpgradeCancel{.building = UnderworldUnitType::Goblin}, "UnderworldBuildStop:1"},
      {FightDungeon{.dungeon = {LightDungeon::DesecratedCatacombs}}, "PlayerDungeonBattle:1/0"},
      {FightDungeon{.dungeon = {LightDungeon::MeetingRoom}, .use_mushroom = true},
       "PlayerDungeonBattle:37/1"},
      {FightDungeon{.dungeon = {ShadowDungeon::Twister}}, "PlayerDungeonBattle:15/0"},
      {FightDungeon{.dungeon = {ShadowDungeon::ContinuousLoopofIdols}}, "PlayerShadowBattle:18/0"},
      {FightDungeon{.dungeon = {ShadowDungeon::MeetingRoom}, .use_mushroom = true},
       "PlayerShadowBattle:37/1"},
      {FightDungeon{.dungeon = {ClassDungeon::Necromancer}}, "PlayerDungeonBattle:103/0"},
      {FightClassDungeon{.index = 3}, "PlayerDungeonBattle:103/0"},
      {LegendaryDungeonPickDoor{.pos = 0, .typ = DoorType::Monster1}, "IADungeonInteract:1"},
      {LegendaryDungeonPickDoor{.pos = 1, .typ = DoorType::EpicDoor}, "IADungeonInteract:6"},
      {LegendaryDungeonPickDoor{.pos = 2, .typ = DoorType::DoubleLockedDoor}, "IADungeonInteract:7"},
      {LegendaryDungeonPickDoor{.pos = 2, .typ = DoorType::GoldenDoor}, "IADungeonInteract:3"},
      {Register{.username = "a",
                .password = "p",
                .gender = Gender::Female,
                .race = Race::Demon,
                .class_ = Class::Bloodweaver},
       "AccountCreate:a/p/a@korva-node.invalid/1/8/13/8,203,201,6,199,3,1,2,1/0//en"},
      {Register{.username = "a",
                .password = "p",
                .gender = Gender::Male,
                .race = Race::Human,
                .class_ = Class::Warrior},
       "AccountCreate:a/p/a@korva-node.invalid/2/1/1/8,203,201,6,199,3,1,2,1/0//en"},
      {FortressBuild{.f_type = FortressBuildingType::Fortress}, "FortressBuildStart:1/0"},
      {FortressGather{.resource = FortressResourceType::Wood}, "FortressGather:1"},
      {BrewPotion{.fruit_type = HabitatType::Shadow}, "PlayerWitchBrewPotion:0"},
      {FightPetOpponent{.habitat = HabitatType::Shadow, .opponent_id = 1}, "PetsPvPFight:0/1/1"},
      {BlacksmithCompanion{.companion = CompanionClass::Warrior,
                           .slot = EquipmentSlot::Hat,
                           .action = BlacksmithAction::SocketUpgradeWithMushrooms,
                           .item_ident = kIdent},
       "PlayerItemMove:101/1/212/-1/1/2/3/4"},
      {IdleUpgrade{.typ = IdleBuildingType::Toilet, .amount = IdleUpgradeAmount::TwentyFive},
       "IdleIncrease:10/25"},
      {IdleUpgrade{.typ = IdleBuildingType::Trap, .amount = IdleUpgradeAmount::Hundred},
       "IdleIncrease:4/100"},
      {SetPlayerRelation{.player_id = 5, .relation = Relationship::Friend}, "PlayerFriendSet:5/1"},
      {WorldBossProjectileBuy{.offer_idx = 0, .amount = ProjectileAmount::Small}, "WorldBossAmmoBuy:1/1"},
      {SpinWheelOfFortune{.payment = FortunePayment::LuckyCoins}, "WheelOfFortune:0"},
      {LegendaryDungeonBuyLife{.theme = LegendaryDungeonTheme::DiabolicalCompanyParty, .full = false},
       "IADungeonGetLife:1/1/0"},
      {HellevatorBuy{.position = 1, .typ = HellevatorTreatType::ChocolateChilliPepper, .price = 0},
       "GroupTournamentMerchantBuy:2/1/0/1"},
      {GuildSetInfo{.description = "x", .emblem = {""}}, "GroupSetDescription:\u00a7x"},
      // Unknown variants without a game number.
      {LegendaryDungeonEnter{.theme = LegendaryDungeonTheme::Unknown},
       "IADungeonStart:18446744073709551615/0"},
      {LegendaryDungeonPickGem{.gem_type = GemOfFateType::Unknown}, "IADungeonSelectSoulStone:4294967295"},
      {LegendaryDungeonBuyBlessing{.effect = DungeonEffectType::Unknown, .keys = 1},
       "IADungeonMerchantBuy:-1/1"},
      {HellevatorBuy{.position = 0, .typ = HellevatorTreatType::Unknown, .price = 1},
       "GroupTournamentMerchantBuy:1/230/1/1"},
      // Large values go out as they are.
      {HallOfFamePage{.page = 1000000}, "PlayerGetHallOfFame:51000026//25/25"},
      {GambleSilver{.amount = 18446744073709551615u}, "PlayerGambleGold:18446744073709551615"},
  };
  for (const TextCase& c : cases) {
    auto text = c.command.request_string();
    // Several rows share a variant here, so the command's name alone would not tell which row
    // failed; the messages print debug_text() instead.
    ASSERT_TRUE(text.has_value()) << c.command.debug_text() << ": " << text.error().to_string();
    EXPECT_EQ(*text, c.expected) << c.command.debug_text();
  }
}

// The tower is a LightDungeon value, so it can be put into a FightDungeon, but it has a command of
// its own that also sends the current level: FightTower at level 5 with a mushroom gives
// PlayerTowerBattle:5/1. FightDungeon has no level to send and must return an error rather than a
// text.
TEST(RequestText, TowerIsRefused) {
  Command c = FightDungeon{.dungeon = {LightDungeon::Tower}, .use_mushroom = true};
  auto text = c.request_string();
  ASSERT_FALSE(text.has_value());
  // Compares the whole error, message included, so rewording the message in the command code means
  // changing it here too.
  EXPECT_EQ(text.error(), CoreError::invalid_request("The tower must be fought with the FightTower command"));
}

// A name the game takes unescaped must not add fields to the request.
TEST(RequestText, PlainTextsThatWouldAddFieldsAreRefused) {
  // Each entry has a single bad field, so one missing check is enough to fail it. The bad
  // characters are the slash, which separates arguments, and control characters: newline, tab,
  // carriage return, escape, DEL (0x7f) and U+0085, which is the two bytes c2 85 in UTF-8. The
  // entries also spread over different fields of a variant, such as the password in Register, the
  // character id in SSOLogin and the new address in ChangeMailAddress.
  const Command refused[] = {
      ViewPlayer{.ident = "a/b"},
      Fight{.name = "x/1", .use_mushroom = false},
      GuildInvitePlayer{.name = "line\nbreak"},
      ViewGuild{.guild_ident = "tab\there"},
      SendMessage{.to = "a/b", .msg = "fine"},
      Whisper{.player_name = "del\x7f", .message = "m"},
      Login{.username = "u/x", .pw_hash = std::string(kSecretHash), .login_count = 1},
      SSOLogin{.uuid = "u", .character_id = "c/1", .bearer_token = "t"},
      Register{.username = "u", .password = "p/w"},
      ChangePassword{.username = "u/", .old = "o", .new_ = "n"},
      ChangeMailAddress{.old_mail = "a@b", .new_mail = "c@d\r", .password = "p", .username = "u"},
      SetLanguage{.language = "d\x1b"},
      CheckNameAvailable{.name = "c1\xc2\x85"},
      GuildAttack{.guild = "x/y"},
  };
  for (const Command& c : refused) {
    auto text = c.request_string();
    // Stops here if a text came back, because the next line reads the error, which exists only
    // when the command was refused.
    ASSERT_FALSE(text.has_value()) << c.name();
    // Looks at the kind of error only, so the wording of these refusals can change without
    // touching the test.
    EXPECT_TRUE(text.error().is(CoreError::Kind::InvalidRequest)) << c.name();
  }
  // Texts the game escapes, raw texts and other characters pass.
  const TextCase passed[] = {
      {ViewPlayer{.ident = "Ärger: 1"}, "PlayerLookAt:Ärger: 1"},
      {SendMessage{.to = "x", .msg = "a/b\nc"}, "PlayerMessageSend:x/a$sb$bc"},
      {PlayerItemMoveMultiple{.item_values = "1/2"}, "PlayerItemMoveMultiple:1/2"},
  };
  // These rows guard against refusing too much. A colon is allowed in a name. The letter Ä is c3
  // 84 in UTF-8, and its second byte lies in the range of the C1 control codes, so a check on
  // single bytes rather than whole characters would wrongly refuse it. In SendMessage only the
  // recipient is held to the strict rule: slash and newline in the message are escaped to $s and
  // $b. The item_values string is passed on as written, slashes included.
  for (const TextCase& c : passed)
    EXPECT_EQ(c.command.request_string().value(), c.expected);
}

// The shop is drawn anew on each request_string() call, not fixed when the command is built, so
// one command object can yield both texts. Slot 1 of the main inventory becomes 2/2, followed by
// shop 3 or 4 and position 1; the item ident is not part of this text.
TEST(RequestText, SellShopDrawsBothShops) {
  Command c = SellShop{.item_pos = {PlayerItemPlace::MainInventory, 1}, .item_ident = kIdent};
  std::set<std::string> texts;
  // With an even draw, the chance that 200 calls all pick the same shop is 2 * 0.5^200, so a
  // missing text means the draw is broken and not that the run was unlucky.
  for (int i = 0; i < 200; ++i)
    texts.insert(c.request_string().value());
  // Comparing whole sets fails in both directions: when one shop never comes up and when an
  // unexpected third text appears.
  EXPECT_EQ(texts, (std::set<std::string>{"PlayerItemMove:2/2/3/1", "PlayerItemMove:2/2/4/1"}));
}

// Shows that the mail address in AccountCreate is the username joined to the configured domain,
// not to a fixed one.
TEST(RequestText, AccountDomainIsASetting) {
  // Keeps a copy of the shared settings, which is needed to undo the change at the end of the
  // test.
  Settings saved = settings();
  // Replaces the settings as a whole, so the default salt is passed along with the new domain and
  // only the domain differs. This must come before request_string(), which is expected to show the
  // new value.
  set_settings({.login_salt = std::string(kDefaultLoginSalt), .account_email_domain = "example.org"});
  Command c = Register{.username = "u", .password = "p", .gender = Gender::Male, .race = Race::Elf};
  // Leaves class_ out, so the third number also checks its default: 2/2/1 is Male, Elf and the
  // same class number that the Warrior row gives. A mismatch is only recorded by EXPECT_EQ, so the
  // restoring line below still runs.
  EXPECT_EQ(c.request_string().value(),
            "AccountCreate:u/p/u@example.org/2/2/1/8,203,201,6,199,3,1,2,1/0//en");
  // Needed because the Register rows in the other tests expect the default domain and would fail
  // if they ran after this test in the same process.
  set_settings(saved);
}

// Compares with fixed digests, written as lower-case hex, for inputs that each exercise a
// different part of the hash.
TEST(CommandArgs, Sha1Vectors) {
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // This input is 56 bytes long. SHA-1 padding adds at least one marker byte and an 8-byte length,
  // which makes 65 and no longer fits a 64-byte block, so this case needs a second block.
  EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // Two characters but four bytes in UTF-8 (c2 a7 c3 a4): the hash runs over the encoded bytes.
  EXPECT_EQ(sha1_hex("\u00a7\u00e4"), "05bf8ee25b68d4e20c900a4d8f9233d0fee47fc8");
  // The length is given explicitly because a plain literal would end at the zero byte and hash as
  // empty input. The expected digest differs from the one for the empty string, so the zero byte
  // has to be counted.
  EXPECT_EQ(sha1_hex(std::string_view("\0", 1)), "5ba93c9db0cff93f52b521d7420e43f6eda2784f");
}

TEST(CommandArgs, PasswordHash) {
  EXPECT_EQ(password_hash("secret"), kSecretHash);
  // The second argument must change the digest: the same password gives a different result here
  // than with the default above.
  EXPECT_EQ(password_hash("secret", std::string(32, 'x')), "2773bb675175dfe669066c6307ce3449f4365ed3");
  // For an empty password only the form is checked: it is still hashed, not refused or returned
  // empty. SHA-1 yields 20 bytes, hence 40 hex digits.
  std::string h = password_hash("");
  EXPECT_EQ(h.size(), 40u);
  // npos means that no character outside the set was found, so upper-case hex digits would fail
  // here.
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Escaping replaces a character with a dollar sign and a code, and the case of the code matters:
// $s is a slash but $S a semicolon, $c a colon but $C a comma, $p a pipe but $P a percent sign.
// The dollar sign is escaped as well, so a typed "$s" becomes "$ds" and cannot be mistaken for a
// slash. Dollar signs added by the escaping must not be escaped again: "a/b" has to give "a$sb",
// not "a$dsb". Carriage return, tab and non-ASCII characters stay unchanged.
TEST(CommandArgs, EscapeText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a/b:c", "a$sb$cc"},
      {"plain text", "plain text"},
      {"", ""},
      {"\"#$%&,/:;|\n", "$q$r$d$P$+$C$s$c$S$p$b"},
      {"\u00a7 \u00fc\r\t", "\u00a7 \u00fc\r\t"},
      {"$s", "$ds"},
  };
  // Prints the input on failure, since the rows have no names to tell them apart.
  for (auto [in, out] : cases)
    EXPECT_EQ(escape_text(in), out) << in;
}

}  // namespace
}  // namespace korva_sf_core::command
