/*
 * Writes an attribute row by pairing each array place with the variant declared at that position,
 * and a potion as three fields, `expires` being null when unset.
 */
#include "core/gamestate_json/names.h"

#include "core/gamestate/items.h"

namespace korva_sf_core::gamestate_json {

void write(Out& out, const gamestate::AttributeMap& attributes) {
  enum_row<gamestate::AttributeType>(out, attributes.values);
}

void write(Out& out, const gamestate::Potion& potion) {
  out.begin_object();
  field(out, "typ", potion.typ);
  field(out, "size", potion.size);
  field(out, "expires", potion.expires);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
