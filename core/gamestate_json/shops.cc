/*
 * Writes shops, the blacksmith, the witch, achievements, unlockables and the event status as JSON
 * through Out. The records open an object, write their fields in a fixed order and close it again.
 * That order is the key order of the state dump, while the view sorts its keys, so moving a field
 * call changes the dump's text but not the view's.
 */
#include "core/gamestate_json/shops.h"

#include "core/gamestate_json/item.h"
#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate_json {

namespace gs = gamestate;

void write(Out& out, const gs::Shop& value) {
  out.begin_object();
  field(out, "typ", value.typ);
  field(out, "items", value.items);
  out.end_object();
}

void write_shops(Out& out, const std::map<gs::ShopType, gs::Shop>& shops) {
  variant_map(out, shops);
}

void write(Out& out, const gs::Blacksmith& value) {
  out.begin_object();
  field(out, "metal", value.metal);
  field(out, "arcane", value.arcane);
  field(out, "dismantle_left", value.dismantle_left);
  field(out, "last_dismantled", value.last_dismantled);
  out.end_object();
}

void write(Out& out, const command::EnchantmentIdent& value) {
  out.unsigned_int(value.value());
}

void write(Out& out, const gs::Witch& value) {
  out.begin_object();
  field(out, "required_item", value.required_item);
  field(out, "cauldron_bubbling", value.cauldron_bubbling);
  field(out, "progress", value.progress);
  field(out, "enchantment_price", value.enchantment_price);
  // The map goes through variant_map instead of field, so its key has to be written by hand just
  // before it.
  out.key("enchantments");
  variant_map(out, value.enchantments);
  out.end_object();
}

void write(Out& out, const gs::Achievement& value) {
  out.begin_object();
  field(out, "achieved", value.achieved);
  field(out, "progress", value.progress);
  out.end_object();
}

void write(Out& out, const command::Unlockable& value) {
  out.begin_object();
  field(out, "main_ident", value.main_ident);
  field(out, "sub_ident", value.sub_ident);
  out.end_object();
}

void write(Out& out, gs::WorldBossKind value) {
  switch (value) {
    case gs::WorldBossKind::Normal:
      out.string("Normal");
      return;
    case gs::WorldBossKind::Winter:
      out.string("Winter");
      return;
    // Other values still write a string, so the tag around a world boss kind always gets its
    // value.
    default:
      out.string("Unknown");
  }
}

// A kind with data becomes an object with one key, such as {"LegendaryDungeon":"LordOfTheThings"};
// the rest go out by name alone. A new kind that carries data needs its own case, or the default
// drops that data.
void write(Out& out, const gs::EventKind& value) {
  using Kind = gs::EventKind::Kind;
  const std::string_view variant = gs::kind_name(value.kind);
  switch (value.kind) {
    case Kind::LegendaryDungeon:
      begin_tagged(out, variant);
      // The event status names the themes its own way; the numbers are the same.
      name(out, static_cast<gs::EventStatusTheme>(gs::number(value.theme)));
      end_tagged(out);
      return;
    case Kind::WorldBoss:
      begin_tagged(out, variant);
      write(out, value.world_boss);
      end_tagged(out);
      return;
    default:
      tag(out, variant);
  }
}

void write(Out& out, const gs::EventStatus& value) {
  out.begin_object();
  field(out, "typ", value.typ);
  field(out, "start", value.start);
  field(out, "end", value.end);
  field(out, "extra_end", value.extra_end);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
