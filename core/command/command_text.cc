// The request text of every game command: the game's request name, ':' and the arguments joined by '/'.
#include <fmt/format.h>

#include <random>

#include "core/base/log.h"
#include "core/command/command.h"
#include "core/command/command_args.h"
#include "core/command/command_visit.h"

namespace korva_sf_core::command {

namespace {

constexpr log::Target kLog("korva_sf_core::command");

// Shared by the Login and SSOLogin requests, so both send the same value.
constexpr std::string_view kClientVersion = "307000000000";

using namespace gamestate;

// ---- the game's numbers of argument enumerations -------------------------------------------------

template <GameEnum E>
std::int64_t game(E v) {
  // The fallback for enumerations sent under their own number. A plain overload below wins over
  // this template for its type. Such an overload must stand above the code that calls it; declared
  // later, it would be passed over and the unshifted number sent.
  return number(v);
}
std::int64_t game(Class v) {
  // Counts by place in the variant list and not by number(), so the first class is 1 whatever its
  // number is.
  return static_cast<std::int64_t>(position(v)) + 1;
}
std::int64_t game(Gender v) {
  return number(v) + 1;
}
std::int64_t game(ClassDungeon v) {
  // Number 0 becomes 100. FightClassDungeon adds the same 100 to its raw index, so both commands
  // name a class dungeon alike.
  return number(v) + 100;
}
std::int64_t game(CompanionClass v) {
  // Number 0 becomes 101. In item moves this takes the place that holds the fixed 1 in Equip and
  // 301 in EquipMannequin.
  return number(v) + 101;
}
std::int64_t game(FortressBuildingType v) {
  return static_cast<std::int64_t>(position(v)) + 1;
}
std::int64_t game(FortressResourceType v) {
  return number(v) + 1;
}
std::int64_t game(FortressUnitType v) {
  return number(v) + 1;
}
std::int64_t game(UnderworldBuildingType v) {
  return static_cast<std::int64_t>(position(v)) + 1;
}
std::int64_t game(UnderworldUnitType v) {
  return number(v) + 1;
}
std::int64_t game(UnderworldResourceType v) {
  // Mapped by name, so the numbers sent do not depend on the order or the values of the
  // enumeration. A value outside the three cases gives 0.
  switch (v) {
    case UnderworldResourceType::Silver:
      return 1;
    case UnderworldResourceType::Souls:
      return 2;
    case UnderworldResourceType::ThirstForAdventure:
      return 3;
  }
  return 0;
}
// In a dungeon's world list, counting from 1.
std::int64_t game(LightDungeon v) {
  return number(v) + 1;
}
std::int64_t game(ShadowDungeon v) {
  return number(v) + 1;
}
// The Unknown variants of these have no game number; they go out as the game's own client sends its
// held value: as a signed byte widened to the field's width.
std::uint64_t game(LegendaryDungeonTheme v) {
  // 0 to 127 pass unchanged. A number of 255 becomes -1 as a signed byte and then
  // 18446744073709551615 as an unsigned 64-bit value.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(number(v))));
}
std::uint32_t game(GemOfFateType v) {
  // The same step with a 32-bit result: 255 goes out as 4294967295.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(number(v))));
}
std::int32_t game(DungeonEffectType v) {
  // Here the result stays signed, so 255 goes out as -1.
  return static_cast<std::int8_t>(number(v));
}
// Habitats are counted from 1 in the pet fights (and from 0 in brewing).
std::int64_t pet_habitat(HabitatType v) {
  // Kept apart from game(), which brewing uses, so that the two countings can't be mixed up by
  // overload choice.
  return number(v) + 1;
}
std::int64_t refresh_shop(ShopType v) {
  // Only two values exist here, so any type other than Weapon gives 2. This is not the number
  // game() yields for a shop in an item position.
  return v == ShopType::Weapon ? 1 : 2;
}
std::string_view game(ExpeditionSetting v) {
  return v == ExpeditionSetting::PreferExpeditions ? "a" : "b";
}

// ---- argument renderings --------------------------------------------------------------------------

int b(bool v) {
  // fmt prints a bool as true or false, so flags have to become a number first.
  return v ? 1 : 0;
}
// For requests that state the choice as 1 or 2; b() serves those that use 0 or 1. The two are not
// interchangeable.
int two_if(bool v) {
  return v ? 2 : 1;
}
// pos + 1 without overflow of narrow types.
std::uint64_t next(std::uint64_t pos) {
  // The parameter is widened before the addition, so a byte of 255 gives 256 and not 0.
  return pos + 1;
}
std::uint64_t hof_rank(std::uint64_t page) {
  // The callers add "25/25" after this rank, and 25 + 1 + 25 is 51. Page 0 gives 26, covering
  // ranks 1 to 51, and page 1 gives 77, covering 52 to 102, so pages neither overlap nor leave
  // gaps.
  return page * 51 + 26;
}

template <class P>
requires requires(P p) {
  p.place;
}
// Serves the position types that have a place member. The position is counted from 0 in the record
// and from 1 in the request, so position 0 of a place ends in "/1".
std::string pos(const P& p) {
  return fmt::format("{}/{}", game(p.place), next(p.position));
}
std::string pos(const ShopPosition& p) {
  return fmt::format("{}/{}", game(p.typ), next(p.pos));
}
// The four values go out unchanged and in this order; in the item moves that use them they are the
// last fields.
std::string ident(const ItemCommandIdent& i) {
  return fmt::format("{}/{}/{}/{}", i.typ, i.full_model_id, i.price, i.mush_price);
}

// Texts the game does not escape: a '/' or a control character would add or break fields.
bool unsafe(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test, so
    // plain accented letters would be refused.
    auto c = static_cast<unsigned char>(s[i]);
    // Bytes 0xc2 0x85, which is U+0085, are refused, while 0xc2 0xa7, the section sign, passes.
    // The bounds check keeps a final 0xc2 from reading past the end.
    if (c == '/' || c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

constexpr std::string_view kUnsafeText =
    "A name or identifier of the command holds '/' or a control character and cannot be sent";

// Takes the finished text and, after it, the arguments that went in unescaped. Only those
// arguments are tested, because the text itself holds '/' as its separator. An argument left out
// of the list is therefore not tested.
template <class... S>
Result<std::string> checked(std::string text, const S&... plain) {
  if ((unsafe(plain) || ...)) {
    // Neither this line nor the error quotes the argument.
    kLog.debug("Refused a command whose plain text argument holds '/' or a control character");
    return fail(CoreError::invalid_request(kUnsafeText));
  }
  return text;
}

// Shorthand for fmt::format. The format_string parameter lets the compiler check the placeholders
// against the arguments.
template <class... A>
std::string f(fmt::format_string<A...> format, A&&... args) {
  return fmt::format(format, std::forward<A>(args)...);
}

int random_sell_shop() {
  // One generator per thread, seeded on first use, so concurrent callers need no lock.
  thread_local std::mt19937_64 rng(std::random_device{}());
  std::mt19937_64 fresh(rng());
  // The lowest bit picks 3 or 4, so the same SellShop command can give two different texts.
  return (fresh() & 1) ? 3 : 4;
}

// ---- one request text per variant -----------------------------------------------------------------

using R = Result<std::string>;

// Name and arguments go out as given: "A" with "1" and "2" gives "A:1/2", and without arguments
// "A:".
R text(const Custom& c) {
  return f("{}:{}", c.cmd_name, fmt::join(c.arguments, "/"));
}
R text(const Login& c) {
  // The count is appended to the stored hash before hashing again: "ab" with count 3 hashes "ab3".
  // The request also carries the count in plain, and the two must be the same value.
  std::string hash = sha1_hex(fmt::format("{}{}", c.pw_hash, c.login_count));
  return checked(f("AccountLogin:{}/{}/{}/unity3d_webglplayer//{}///0/", c.username, hash, c.login_count,
                   kClientVersion),
                 c.username);
}
// The bearer_token is not part of this text; only the uuid and the character id go in, and both
// are tested.
R text(const SSOLogin& c) {
  return checked(
      f("SFAccountCharLogin:{}/{}/unity3d_webglplayer//{}", c.uuid, c.character_id, kClientVersion), c.uuid,
      c.character_id);
}
R text(const Register& c) {
  std::string domain = settings().account_email_domain;
  // The user name appears twice, alone and as the front of the mail address: user u with domain d
  // gives "u@d". The password goes in as typed, not hashed, which is why it is tested along with
  // the name.
  return checked(f("AccountCreate:{}/{}/{}@{}/{}/{}/{}/8,203,201,6,199,3,1,2,1/0//en", c.username, c.password,
                   c.username, domain, game(c.gender), game(c.race), game(c.class_)),
                 c.username, c.password);
}
// A request without arguments still ends in the colon; HellevatorViewGuildRanking is the
// exception.
R text(const Update&) {
  return "Poll:";
}
// Page 0 gives "PlayerGetHallOfFame:26//25/25". The other ranking pages differ only in the request
// name.
R text(const HallOfFamePage& c) {
  return f("PlayerGetHallOfFame:{}//25/25", hof_rank(c.page));
}
R text(const HallOfFameFortressPage& c) {
  return f("FortressGetHallOfFame:{}//25/25", hof_rank(c.page));
}
R text(const ViewPlayer& c) {
  return checked(f("PlayerLookAt:{}", c.ident), c.ident);
}
R text(const BuyBeer&) {
  return "PlayerBeerBuy:";
}
// Quest 0 with overwrite_inv set gives "PlayerAdventureStart:1/1".
R text(const StartQuest& c) {
  return f("PlayerAdventureStart:{}/{}", next(c.quest_pos), b(c.overwrite_inv));
}
R text(const CancelQuest&) {
  return "PlayerAdventureStop:";
}
R text(const FinishQuest& c) {
  // Without a skip the argument is still sent, as 0.
  return f("PlayerAdventureFinished:{}", c.skip ? game(*c.skip) : 0);
}
R text(const StartWork& c) {
  // hours is a byte, which fmt prints as a number and not as a character.
  return f("PlayerWorkStart:{}", c.hours);
}
R text(const CancelWork&) {
  return "PlayerWorkStop:";
}
R text(const FinishWork&) {
  return "PlayerWorkFinished:";
}
R text(const CheckNameAvailable& c) {
  return checked(f("AccountCheck:{}", c.name), c.name);
}
R text(const BuyMount& c) {
  return f("PlayerMountBuy:{}", game(c.mount));
}
R text(const IncreaseAttribute& c) {
  return f("PlayerAttributIncrease:{}/{}", game(c.attribute), c.increase_to);
}
R text(const RemovePotion& c) {
  return f("PlayerPotionKill:{}", next(c.pos));
}
R text(const CheckArena&) {
  return "PlayerArenaEnemy:";
}
// The opponent's name is the only free text here, so it alone is tested.
R text(const Fight& c) {
  return checked(f("PlayerArenaFight:{}/{}", c.name, b(c.use_mushroom)), c.name);
}
R text(const CollectCalendar&) {
  return "PlayerOpenCalender:";
}
R text(const CollectAdventsCalendar&) {
  return "AdventsCalendarClaimReward:";
}
R text(const ViewGuild& c) {
  return checked(f("GroupLookAt:{}", c.guild_ident), c.guild_ident);
}
R text(const GuildFound& c) {
  return checked(f("GroupFound:{}", c.name), c.name);
}
R text(const GuildInvitePlayer& c) {
  return checked(f("GroupInviteMember:{}", c.name), c.name);
}
R text(const GuildKickPlayer& c) {
  return checked(f("GroupRemoveMember:{}", c.name), c.name);
}
R text(const GuildSetLeader& c) {
  return checked(f("GroupSetLeader:{}", c.name), c.name);
}
R text(const GuildToggleOfficer& c) {
  return checked(f("GroupSetOfficer:{}", c.name), c.name);
}
R text(const GuildLoadMushrooms&) {
  return "GroupIncreaseBuilding:0";
}
R text(const GuildIncreaseSkill& c) {
  return f("GroupSkillIncrease:{}/{}", game(c.skill), c.current);
}
R text(const GuildJoinAttack&) {
  return "GroupReadyAttack:";
}
R text(const GuildJoinDefense&) {
  return "GroupReadyDefense:";
}
R text(const GuildAttack& c) {
  return checked(f("GroupAttackDeclare:{}", c.guild), c.guild);
}
R text(const GuildRaid&) {
  return "GroupRaidDeclare:";
}
R text(const GuildPortalBattle&) {
  return "GroupPortalBattle:";
}
R text(const GuildGetFightableTargets&) {
  return "GroupFightableTargets:";
}
R text(const ToiletFlush&) {
  return "PlayerToilettFlush:";
}
R text(const ToiletOpen&) {
  return "PlayerToilettOpenWithKey:";
}
R text(const ToiletDrop& c) {
  return f("PlayerToilettLoad:{}", pos(c.item_pos));
}
// Source, target, then the item. Shop slot 2 into inventory position 0 gives the shop's number, 3,
// the inventory's number, 1, and the four ident values.
R text(const BuyShop& c) {
  return f("PlayerItemMove:{}/{}/{}", pos(c.shop_pos), pos(c.new_pos), ident(c.item_ident));
}
// Uses the item move request too, but ends in a fixed 1 in place of an ident, and the target shop
// is drawn anew on each call.
R text(const SellShop& c) {
  return f("PlayerItemMove:{}/{}/1", pos(c.item_pos), random_sell_shop());
}
R text(const PlayerItemMove& c) {
  return f("PlayerItemMove:{}/{}/{}", pos(c.from), pos(c.to), ident(c.item_ident));
}
// Gives the same layout as PlayerItemMove, so a change to one belongs in both.
R text(const ItemMove& c) {
  return f("PlayerItemMove:{}/{}/{}", pos(c.from), pos(c.to), ident(c.item_ident));
}
// The target is the fixed pair 1/0. It can't come from pos(), whose lowest position is 1.
R text(const UsePotion& c) {
  return f("PlayerItemMove:{}/1/0/{}", pos(c.from), ident(c.item_ident));
}
R text(const MessageOpen& c) {
  // pos is signed, so it is widened to 64 bits first: 2147483647 gives 2147483648 without
  // overflow. next() would not do, as it would turn -2 into 18446744073709551615 and not -1.
  return f("PlayerMessageView:{}", std::int64_t{c.pos} + 1);
}
R text(const MessageDelete& c) {
  // -1 is a value of its own and must go out unshifted; adding 1 would send 0. Other positions are
  // counted from 1, so 0 gives 1.
  return f("PlayerMessageDelete:{}", c.pos == -1 ? -1 : std::int64_t{c.pos} + 1);
}
R text(const PlayerNewsView& c) {
  return f("PlayerNewsView:{}", c.news_id);
}
R text(const ViewScrapbook&) {
  return "PlayerPollScrapbook:";
}
R text(const ViewPet& c) {
  return f("PetsGetStats:{}", c.pet_id);
}
R text(const UnlockFeature& c) {
  return f("UnlockFeature:{}/{}", c.unlockable.main_ident, c.unlockable.sub_ident);
}
R text(const FightPortal&) {
  return "PlayerPortalBattle:";
}
R text(const UpdateDungeons&) {
  return "PlayerDungeonOpen:";
}
R text(const FightClassDungeon& c) {
  // The byte index is promoted to int before the addition, so 255 gives 355 and does not wrap.
  return f("PlayerDungeonBattle:{}/{}", c.index + 100, b(c.use_mushroom));
}
R text(const FightDungeon& c) {
  int mush = b(c.use_mushroom);
  if (const auto* light = std::get_if<LightDungeon>(&c.dungeon.value)) {
    // The tower has a request of its own that needs the current level, which this command does not
    // hold, so it is refused with a hint.
    if (*light == LightDungeon::Tower)
      return fail(CoreError::invalid_request("The tower must be fought with the FightTower command"));
    return f("PlayerDungeonBattle:{}/{}", game(*light), mush);
  }
  if (const auto* shadow = std::get_if<ShadowDungeon>(&c.dungeon.value)) {
    // Has to come before the general shadow case: Twister goes out under the light dungeons'
    // request name with the fixed number 15.
    if (*shadow == ShadowDungeon::Twister) return f("PlayerDungeonBattle:15/{}", mush);
    return f("PlayerShadowBattle:{}/{}", game(*shadow), mush);
  }
  // The class dungeon is the last alternative left. If the variant gained a fourth, std::get would
  // throw here, so a new one needs its own branch above.
  return f("PlayerDungeonBattle:{}/{}", game(std::get<ClassDungeon>(c.dungeon.value)), mush);
}
R text(const FightTower& c) {
  return f("PlayerTowerBattle:{}/{}", c.current_level, b(c.use_mush));
}
R text(const FightPetOpponent& c) {
  // The leading 0 is fixed, and the habitat goes last; in the pet dungeon request below it comes
  // second, after the mushroom flag.
  return f("PetsPvPFight:0/{}/{}", c.opponent_id, pet_habitat(c.habitat));
}
R text(const FightPetDungeon& c) {
  return f("PetsDungeonFight:{}/{}/{}/{}", b(c.use_mush), pet_habitat(c.habitat), c.enemy_pos,
           c.player_pet_id);
}
R text(const BrewPotion& c) {
  return f("PlayerWitchBrewPotion:{}", game(c.fruit_type));
}
R text(const GuildSetInfo& c) {
  // The section sign, not '/', divides emblem and description. The emblem goes out as held, while
  // the description is escaped.
  return f("GroupSetDescription:{}\u00a7{}", c.emblem.raw, escape_text(c.description));
}
R text(const GambleSilver& c) {
  return f("PlayerGambleGold:{}", c.amount);
}
R text(const GambleMushrooms& c) {
  return f("PlayerGambleCoins:{}", c.amount);
}
R text(const SendMessage& c) {
  // The message is escaped and so may hold a slash; the recipient is not, and has to pass the
  // test.
  return checked(f("PlayerMessageSend:{}/{}", c.to, escape_text(c.msg)), c.to);
}
R text(const SetDescription& c) {
  return f("PlayerSetDescription:{}", escape_text(c.description));
}
R text(const WitchDropCauldron& c) {
  return f("PlayerWitchSpendItem:{}", pos(c.item_pos));
}
R text(const Blacksmith& c) {
  // Source position first, then the action's number where other moves name the target place, and a
  // fixed -1 where they give the target position.
  return f("PlayerItemMove:{}/{}/-1/{}", pos(c.item_pos), game(c.action), ident(c.item_ident));
}
R text(const BlacksmithCompanion& c) {
  // The worn item is named by companion and slot. The slot goes through game(), with no next()
  // around it.
  return f("PlayerItemMove:{}/{}/{}/-1/{}", game(c.companion), game(c.slot), game(c.action),
           ident(c.item_ident));
}
R text(const GuildSendChat& c) {
  return f("GroupChat:{}", escape_text(c.message));
}
R text(const WitchEnchant& c) {
  // The final 1 stands where the companion form below puts a number from 101 up.
  return f("PlayerWitchEnchantItem:{}/1", c.enchantment.value());
}
R text(const WitchEnchantCompanion& c) {
  return f("PlayerWitchEnchantItem:{}/{}", c.enchantment.value(), game(c.companion));
}
R text(const UpdateLureSuggestion&) {
  // Both lure commands borrow the hall of fame request with 0/0 in place of 25/25.
  return "PlayerGetHallOfFame:-4//0/0";
}
R text(const ViewLureSuggestion& c) {
  return f("PlayerGetHallOfFame:{}//0/0", c.suggestion.value);
}
R text(const SpinWheelOfFortune& c) {
  return f("WheelOfFortune:{}", game(c.payment));
}
R text(const CollectEventTaskReward& c) {
  // The first number separates the two reward lists: 2 here, 1 for daily quests. Position 0 gives
  // "DailyTaskClaim:2/1".
  return f("DailyTaskClaim:2/{}", next(c.pos));
}
R text(const CollectDailyQuestReward& c) {
  return f("DailyTaskClaim:1/{}", next(c.pos));
}
R text(const Equip& c) {
  // The fixed 1 fills the field that names the wearer; EquipCompanion sends a companion number
  // there and EquipMannequin 301.
  return f("PlayerItemMove:{}/1/{}/{}", pos(c.from_pos), game(c.to_slot), ident(c.item_ident));
}
R text(const EquipCompanion& c) {
  return f("PlayerItemMove:{}/{}/{}/{}", pos(c.from_pos), game(c.to_companion), game(c.to_slot),
           ident(c.item_ident));
}
R text(const EquipMannequin& c) {
  return f("PlayerItemMove:{}/301/{}/{}", pos(c.from_pos), game(c.to_slot), ident(c.item_ident));
}
R text(const FortressGather& c) {
  return f("FortressGather:{}", game(c.resource));
}
R text(const FortressChangeEnemy& c) {
  return f("FortressEnemy:0/{}", c.msg_id);
}
R text(const FortressGatherSecretStorage& c) {
  return f("FortressGatherTreasure:{}/{}", c.stone, c.wood);
}
R text(const FortressBuild& c) {
  return f("FortressBuildStart:{}/0", game(c.f_type));
}
R text(const FortressBuildCancel& c) {
  return f("FortressBuildStop:{}", game(c.f_type));
}
R text(const FortressBuildFinish& c) {
  return f("FortressBuildFinished:{}/{}", game(c.f_type), c.mushrooms);
}
R text(const FortressBuildUnit& c) {
  return f("FortressBuildUnitStart:{}/{}", game(c.unit), c.count);
}
R text(const FortressGemStoneSearch&) {
  return "FortressGemstoneStart:";
}
R text(const FortressGemStoneSearchCancel&) {
  return "FortressGemStoneStop:";
}
R text(const FortressGemStoneSearchFinish& c) {
  return f("FortressGemstoneFinished:{}", c.mushrooms);
}
R text(const FortressAttack& c) {
  return f("FortressAttack:{}", c.soldiers);
}
R text(const FortressNewEnemy& c) {
  // This name is shared with the two requests that send 0 and a message id; here the flag is the
  // only argument.
  return f("FortressEnemy:{}", b(c.use_mushroom));
}
R text(const FortressSetCAEnemy& c) {
  return f("FortressEnemy:0/{}", c.msg_id);
}
R text(const FortressUpgradeHallOfKnights&) {
  return "FortressGroupBonusUpgrade:";
}
R text(const FortressUpgradeUnit& c) {
  return f("FortressUpgrade:{}", game(c.unit));
}
R text(const Whisper& c) {
  return checked(f("PlayerMessageWhisper:{}/{}", c.player_name, escape_text(c.message)), c.player_name);
}
R text(const UnderworldCollect& c) {
  return f("UnderworldGather:{}", game(c.resource));
}
R text(const UnderworldUnitUpgrade& c) {
  return f("UnderworldUpgradeUnit:{}", game(c.unit));
}
R text(const UnderworldUpgradeStart& c) {
  return f("UnderworldBuildStart:{}/{}", game(c.building), c.mushrooms);
}
R text(const UnderworldUpgradeCancel& c) {
  return f("UnderworldBuildStop:{}", game(c.building));
}
R text(const UnderworldUpgradeFinish& c) {
  return f("UnderworldBuildFinished:{}/{}", game(c.building), c.mushrooms);
}
R text(const UnderworldAttack& c) {
  return f("UnderworldAttack:{}", c.player_id);
}
R text(const RollDice& c) {
  std::string s = f("RollDice:{}", game(c.payment));
  // Appends the dice in stored order, each with its own '/', giving the payment followed by five
  // numbers.
  for (DiceType d : c.dices)
    s += f("/{}", game(d));
  return s;
}
R text(const PetFeed& c) {
  return f("PlayerPetFeed:{}/{}", c.pet_id, c.fruit_idx);
}
R text(const GuildPetBattle& c) {
  return f("GroupPetBattle:{}", b(c.use_mushroom));
}
R text(const IdleUpgrade& c) {
  return f("IdleIncrease:{}/{}", game(c.typ), game(c.amount));
}
R text(const IdleSacrifice&) {
  return "IdlePrestige:0";
}
R text(const IdleMercantBuy& c) {
  return f("IdleMercantBuy:{}", c.item);
}
R text(const UpgradeSkill& c) {
  // The same request as IncreaseAttribute, with next_attribute as the second value.
  return f("PlayerAttributIncrease:{}/{}", game(c.attribute), c.next_attribute);
}
R text(const RefreshShop& c) {
  return f("PlayerNewWares:{}", refresh_shop(c.shop));
}
R text(const HallOfFameGroupPage& c) {
  return f("GroupGetHallOfFame:{}//25/25", hof_rank(c.page));
}
R text(const HallOfFameUnderworldPage& c) {
  return f("UnderworldGetHallOfFame:{}//25/25", hof_rank(c.page));
}
R text(const HallOfFamePetsPage& c) {
  return f("PetsGetHallOfFame:{}//25/25", hof_rank(c.page));
}
R text(const SwapMannequin&) {
  // 301 and 1 are the numbers that EquipMannequin and Equip use for their targets.
  return "PlayerDummySwap:301/1";
}
R text(const UpdateFlag& c) {
  // Without a flag the argument is empty and the text is "PlayerSetFlag:". The empty string_view
  // gives both branches a common type.
  return f("PlayerSetFlag:{}", c.flag ? code(*c.flag) : std::string_view());
}
R text(const BlockGuildInvites& c) {
  return f("PlayerSetNoGroupInvite:{}", b(c.block_invites));
}
R text(const ShowTips& c) {
  // The value runs against the flag: showing tips sends 0.
  return c.show_tips ? "PlayerTutorialStatus:0" : "PlayerTutorialStatus:268435455";
}
R text(const ChangePassword& c) {
  // Both passwords pass through password_hash, so only the user name goes in as typed and needs
  // the test.
  return checked(
      f("AccountPasswordChange:{}/{}/106/{}/", c.username, password_hash(c.old), password_hash(c.new_)),
      c.username);
}
R text(const ChangeMailAddress& c) {
  // The user name precedes the password hash here, although the record holds them the other way
  // round.
  return checked(
      f("AccountMailChange:{}/{}/{}/{}/106", c.old_mail, c.new_mail, c.username, password_hash(c.password)),
      c.old_mail, c.new_mail, c.username);
}
R text(const SetLanguage& c) {
  return checked(f("AccountSetLanguage:{}", c.language), c.language);
}
R text(const SetPlayerRelation& c) {
  return f("PlayerFriendSet:{}/{}", c.player_id, game(c.relation));
}
R text(const SetPortraitFrame& c) {
  return f("PlayerSetActiveFrame:{}", c.portrait_id);
}
R text(const SwapRunes& c) {
  // Both positions are counted from 1, each after its own place.
  return f("PlayerSmithSwapRunes:{}/{}/{}/{}", game(c.from), next(c.from_pos), game(c.to), next(c.to_pos));
}
R text(const ChangeItemLook& c) {
  return f("ItemChangePicture:{}/{}/{}", game(c.inv), next(c.pos), c.raw_model_id);
}
R text(const ExpeditionPickEncounter& c) {
  return f("ExpeditionProceed:{}", next(c.pos));
}
R text(const ExpeditionContinue&) {
  // The same text that ExpeditionPickEncounter and ExpeditionPickReward give for position 0.
  return "ExpeditionProceed:1";
}
R text(const ExpeditionPickReward& c) {
  return f("ExpeditionProceed:{}", next(c.pos));
}
R text(const ExpeditionStart& c) {
  return f("ExpeditionStart:{}", next(c.pos));
}
R text(const LegendaryDungeonEnter& c) {
  return f("IADungeonStart:{}/0", game(c.theme));
}
R text(const LegendaryDungeonBuyCurse& c) {
  return f("IADungeonDebuffMerchantBuy:{}/{}", game(c.effect), c.keys);
}
R text(const LegendaryDungeonBuyBlessing& c) {
  return f("IADungeonMerchantBuy:{}/{}", game(c.effect), c.keys);
}
R text(const LegendaryDungeonEncounterInteract&) {
  return "IADungeonInteract:40";
}
R text(const LegendaryDungeonEncounterEscape&) {
  return "IADungeonInteract:41";
}
R text(const LegendaryDungeonEncounterLeave&) {
  return "IADungeonInteract:42";
}
R text(const LegendaryDungeonMerchantNewGoods&) {
  // Code 50 is also what LegendaryDungeonRoomInteract sends, so the two commands can't be told
  // apart by their text.
  return "IADungeonInteract:50";
}
R text(const LegendaryDungeonRoomLeave&) {
  return "IADungeonInteract:51";
}
R text(const LegendaryDungeonPlayRPC& c) {
  return f("IADungeonInteract:{}", game(c.choice));
}
R text(const LegendaryDungeonTakeItem& c) {
  // 401 stands where other moves have the source place, and the item index is counted from 1.
  return f("PlayerItemMove:401/{}/{}/{}", next(c.item_idx), pos(c.inventory_to), ident(c.item_ident));
}
R text(const LegendaryDungeonRoomInteract&) {
  return "IADungeonInteract:50";
}
R text(const LegendaryDungeonForcedContinue&) {
  return "IADungeonInteract:70";
}
R text(const LegendaryDungeonMonsterCollectKey&) {
  return "IADungeonInteract:60";
}
R text(const LegendaryDungeonPickDoor& c) {
  bool locked =
      c.typ == DoorType::LockedDoor || c.typ == DoorType::EpicDoor || c.typ == DoorType::DoubleLockedDoor;
  // The three locked kinds use a separate range: position 0 gives 5 when locked and 1 otherwise.
  return f("IADungeonInteract:{}", c.pos + (locked ? 5 : 1));
}
R text(const LegendaryDungeonPickGem& c) {
  return f("IADungeonSelectSoulStone:{}", game(c.gem_type));
}
R text(const LegendaryDungeonInteract& c) {
  // Sends the number as given, so any interaction code can be reached without a command of its
  // own.
  return f("IADungeonInteract:{}", c.val);
}
R text(const ExpeditionSkipWait& c) {
  return f("ExpeditionTimeSkip:{}", game(c.typ));
}
R text(const SetQuestsInsteadOfExpeditions& c) {
  // The first number selects the setting: 5 here with "a" or "b", and 1 for the language code
  // below.
  return f("UserSettingsUpdate:5/{}", game(c.value));
}
R text(const SetClientLanguage& c) {
  return f("UserSettingsUpdate:1/{}", code(c.language));
}
R text(const HellevatorEnter&) {
  return "GroupTournamentJoin:";
}
// The game's own client sends this one without the colon.
R text(const HellevatorViewGuildRanking&) {
  return "GroupTournamentRankingOwnGroup";
}
R text(const HellevatorFight& c) {
  return f("GroupTournamentBattle:{}", b(c.use_mushroom));
}
R text(const HellevatorBuy& c) {
  // Mushroom use is 2 or 1 here, while HellevatorFight sends it as 1 or 0.
  return f("GroupTournamentMerchantBuy:{}/{}/{}/{}", next(c.position), game(c.typ), c.price,
           two_if(c.use_mushroom));
}
R text(const HellevatorRefreshShop&) {
  return "GroupTournamentMerchantReroll:";
}
R text(const HellevatorJoinHellAttack& c) {
  return f("GroupTournamentRaidParticipant:{}/{}", b(c.use_mushroom), next(c.plain));
}
R text(const HellevatorClaimDaily&) {
  return "GroupTournamentClaimDaily:";
}
R text(const HellevatorClaimDailyYesterday&) {
  return "GroupTournamentClaimDailyYesterday:";
}
R text(const HellevatorClaimFinal&) {
  return "GroupTournamentClaim:";
}
R text(const HellevatorPreviewRewards&) {
  return "GroupTournamentPreview:";
}
R text(const HallOfFameHellevatorPage& c) {
  return f("GroupTournamentRankingAllGroups:{}//25/25", hof_rank(c.page));
}
R text(const ClaimablePreview& c) {
  return f("PendingRewardView:{}", c.msg_id);
}
R text(const ClaimableClaim& c) {
  return f("PendingRewardClaim:{}", c.msg_id);
}
R text(const BuyGoldFrame&) {
  return "PlayerGoldFrameBuy:";
}
R text(const LegendaryDungeonMonsterFight&) {
  return "IADungeonInteract:20";
}
R text(const LegendaryDungeonMonsterEscape&) {
  return "IADungeonInteract:21";
}
R text(const WorldBossEnter&) {
  return "WorldBossEnter:";
}
R text(const WorldBossUpdate&) {
  return "WorldBossEventPoll:";
}
R text(const WorldBossCollectDailyChests&) {
  // The argument alone separates this from the battle rewards below, which send 0.
  return "WorldBossOpenChest:1";
}
R text(const WorldBossCollectBattleRewards&) {
  return "WorldBossOpenChest:0";
}
R text(const WorldBossChangeTarget& c) {
  return f("WorldBossChangeLevel:{}", game(c.target));
}
R text(const WorldBossBuyCatapult& c) {
  return f("WorldBossUpgradeUnlock:{}", c.length);
}
R text(const WorldBossRemoveCatapult&) {
  return "WorldBossUpgradeDestroy:";
}
R text(const WorldBossBuyUpgrade& c) {
  return f("WorldBossUpgradeBuy:{}/{}", next(c.offer_idx), two_if(c.use_mushrooms));
}
R text(const WorldBossRerollUpgradeShop&) {
  return "WorldBossUpgradeReroll:";
}
R text(const WorldBossProjectileBuy& c) {
  return f("WorldBossAmmoBuy:{}/{}", next(c.offer_idx), game(c.amount));
}
R text(const CircusRankingDaily&) {
  return "CircusRankingDaily:";
}
R text(const CircusRankingTotal&) {
  return "CircusRankingTotal:";
}
R text(const CircusPreviewReward&) {
  return "CircusPreviewReward:";
}
R text(const DeedsAndTitlesPoll&) {
  return "DeedsAndTitlesPoll:";
}
R text(const GuildTournamentRaidConfigs&) {
  return "GroupTournamentRaidConfigs:";
}
R text(const GuildTournamentRankingOwnGroup&) {
  // Differs from HellevatorViewGuildRanking only by the closing colon.
  return "GroupTournamentRankingOwnGroup:";
}
R text(const GuildLookAtGlobalHof&) {
  return "GroupLookAtGlobalHof:";
}
R text(const PlayerLookAtGlobalHof&) {
  return "PlayerLookAtGlobalHof:";
}
R text(const FortressSecretDepotCollect& c) {
  // resource is sent as held, without a mapping through game().
  return f("FortressSecretDepotCollectRequest:{}/{}", c.resource, c.amount);
}
R text(const UnderworldLoadTimeMachine& c) {
  return f("UnderworldLoadTimeMachine:{}", c.mushrooms);
}
R text(const CircusJoin&) {
  return "CircusJoin:";
}
R text(const CircusStartBattle& c) {
  return f("CircusStartBattle:{}/{}/{}", c.currency, c.monster_face_id, b(c.is_boss));
}
R text(const CircusSetMonsterMultiplierMode& c) {
  return f("CircusSetMonsterMultiplierMode:{}/{}", c.mode, c.monster_type);
}
R text(const TravelingDungeonOpen&) {
  return "TravelingDungeonOpen:";
}
R text(const TravelingDungeonBattle&) {
  return "TravelingDungeonBattle:";
}
R text(const PlayerItemMoveMultiple& c) {
  return f("PlayerItemMoveMultiple:{}", c.item_values);
}
R text(const LegendaryDungeonBuyLife& c) {
  // full is sent as 2 or 1 between the theme and the mushrooms.
  return f("IADungeonGetLife:{}/{}/{}", game(c.theme), two_if(c.full), c.mushrooms);
}
R text(const DeedsAndTitlesInfo&) {
  return "DeedsAndTitlesGetInfos:";
}
R text(const DeedsHallOfFame&) {
  return "DeedsAndTitlesDeedsGetHallOfFame:";
}
R text(const DeedsHallOfFameGlobal&) {
  return "DeedsAndTitlesDeedsGetHallOfFameGlobal:";
}
R text(const WorldBossRankingWorld&) {
  return "WorldBossRankingWorld:";
}
R text(const WorldBossRankingInternational&) {
  return "WorldBossRankingInternational:";
}
R text(const WorldBossRankingFighter&) {
  return "WorldBossRankingFighter:";
}
R text(const WorldBossLogDays&) {
  return "WorldBossLogDayInfos:";
}
R text(const WorldBossLogRewards&) {
  return "WorldBossLogRewards:";
}
R text(const WorldBossPreviewWorldReward&) {
  return "WorldBossPreviewWorldReward:";
}
R text(const WorldBossPreviewInternationalReward&) {
  return "WorldBossPreviewInternationalReward:";
}
R text(const GuildTournamentViewRaid&) {
  return "GroupTournamentViewRaid:";
}
R text(const GuildTournamentPreviewSingle&) {
  return "GroupTournamentPreviewSingle:";
}
R text(const GuildHallOfFameGlobal&) {
  return "GroupGetHallOfFameGlobal:";
}
R text(const PlayerHallOfFameGlobal&) {
  return "PlayerGetHallOfFameGlobal:";
}
R text(const CombatLogView&) {
  return "PlayerCombatLogView:";
}
R text(const CombatLogDungeonInfo&) {
  return "PlayerCombatLogDungeonInfo:";
}
R text(const PlayerGetTower&) {
  return "PlayerGetTower:";
}
R text(const PlayerGetArenaEnemy&) {
  return "PlayerGetArenaEnemy:";
}
R text(const PlayerMessageList&) {
  return "PlayerMessageList:";
}
R text(const GetServerVersion&) {
  return "GetServerVersion:";
}

}  // namespace

Result<std::string> Command::request_string() const {
  // Overload resolution picks the text() for the record the command holds, so a variant without
  // one fails to compile. Overloads must be declared above this point. Errors from checked() or
  // FightDungeon reach the caller unchanged.
  return visit(*this, [](const auto& record) { return text(record); });
}

}  // namespace korva_sf_core::command
