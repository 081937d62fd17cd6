/*
 * Writes an item and the parts nested in it. A kind without data becomes a bare name through tag;
 * a kind with data becomes an object with the name as its single key, opened by begin_tagged and
 * closed by end_tagged. The item writer reaches the other writers through field, which picks them
 * by the member's type. An opened tag must be closed on the same path, or the JSON nesting breaks.
 */
#include "core/gamestate_json/item.h"

#include "core/gamestate/items.h"
#include "core/gamestate_json/names.h"

namespace korva_sf_core::gamestate_json {

using gamestate::ItemType;
using gamestate::PetItemType;

void write(Out& out, const gamestate::PetItemType& typ) {
  std::string_view n = gamestate::kind_name(typ.kind);
  // Only these three kinds carry a habitat. A Nest whose habitat is set to Water still comes out
  // as "Nest", so the habitat is dropped there. With no default, a kind that gets no case here
  // would also be written as a bare name.
  switch (typ.kind) {
    case PetItemType::Kind::Egg:
    case PetItemType::Kind::SpecialEgg:
    case PetItemType::Kind::Fruit:
      begin_tagged(out, n);
      write(out, typ.habitat);
      end_tagged(out);
      return;
    case PetItemType::Kind::GoldenEgg:
    case PetItemType::Kind::Nest:
      break;
  }
  tag(out, n);
}

void write(Out& out, const gamestate::ItemType& typ) {
  std::string_view n = gamestate::kind_name(typ.kind);
  // The cases with data open the tag and break to the shared end_tagged after the switch. A new
  // kind with data needs its own case, since the default would write its name and silently leave
  // the data out.
  switch (typ.kind) {
    case ItemType::Kind::Weapon:
      begin_tagged(out, n);
      out.begin_object();
      field(out, "min_dmg", typ.min_dmg);
      field(out, "max_dmg", typ.max_dmg);
      out.end_object();
      break;
    case ItemType::Kind::Shield:
      begin_tagged(out, n);
      out.begin_object();
      field(out, "block_chance", typ.block_chance);
      out.end_object();
      break;
    case ItemType::Kind::Shard:
      begin_tagged(out, n);
      out.begin_object();
      field(out, "piece", typ.piece);
      out.end_object();
      break;
    case ItemType::Kind::Potion:
      begin_tagged(out, n);
      write(out, typ.potion);
      break;
    case ItemType::Kind::DungeonKey:
      begin_tagged(out, n);
      out.begin_object();
      field(out, "id", typ.id);
      field(out, "shadow_key", typ.shadow_key);
      out.end_object();
      break;
    case ItemType::Kind::Gem:
      begin_tagged(out, n);
      write(out, typ.gem);
      break;
    case ItemType::Kind::PetItem:
      begin_tagged(out, n);
      out.begin_object();
      // The pet item is tagged in turn, which gives {"PetItem":{"typ":{"Egg":"Fire"}}}.
      field(out, "typ", typ.pet_item);
      out.end_object();
      break;
    case ItemType::Kind::Resource:
      begin_tagged(out, n);
      out.begin_object();
      field(out, "amount", typ.amount);
      field(out, "typ", typ.resource);
      out.end_object();
      break;
    case ItemType::Kind::Unknown:
      begin_tagged(out, n);
      // The raw number is kept in the output, so an unrecognised kind 255 can still be told apart:
      // {"Unknown":255}.
      write(out, typ.raw);
      break;
    default:
      tag(out, n);
      // Returns instead of breaking, because no tag was opened and end_tagged would close
      // something that is not there.
      return;
  }
  end_tagged(out);
}

void write(Out& out, const gamestate::Gem& gem) {
  out.begin_object();
  field(out, "typ", gem.typ);
  field(out, "value", gem.value);
  out.end_object();
}

void write(Out& out, const gamestate::GemSlot& slot) {
  // Must come before the dereference below, as filled is empty for an open socket.
  if (!slot.filled) {
    tag(out, "Empty");
    return;
  }
  begin_tagged(out, "Filled");
  write(out, *slot.filled);
  end_tagged(out);
}

void write(Out& out, const gamestate::Rune& rune) {
  out.begin_object();
  field(out, "typ", rune.typ);
  field(out, "value", rune.value);
  out.end_object();
}

void write(Out& out, const gamestate::Item& item) {
  out.begin_object();
  field(out, "typ", item.typ);
  field(out, "price", item.price);
  field(out, "mushroom_price", item.mushroom_price);
  field(out, "full_model_id", item.full_model_id);
  field(out, "model_id", item.model_id);
  // The key is "class"; the member has an underscore because class is a C++ keyword.
  field(out, "class", item.class_);
  field(out, "type_specific_val", item.type_specific_val);
  field(out, "attributes", item.attributes);
  // Three forms are possible: null when the optional is absent, "Empty" for a socket without a
  // gem, and {"Filled":...} with one.
  field(out, "gem_slot", item.gem_slot);
  field(out, "rune", item.rune);
  field(out, "enchantment", item.enchantment);
  field(out, "color", item.color);
  field(out, "upgrade_count", item.upgrade_count);
  field(out, "item_quality", item.item_quality);
  field(out, "is_washed", item.is_washed);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
