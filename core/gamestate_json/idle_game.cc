/*
 * Streams the idle game's state into an Out as JSON. A struct writer opens an object, hands its
 * members to field in a fixed order and closes the object again. Unbounded amounts go through the
 * mpz_class writer, which splits them into 32-bit digits so that no precision is lost. The order
 * of the calls is the order of the keys in the text, which the tests compare.
 */
#include "core/gamestate_json/idle_game.h"

#include <cstdint>
#include <vector>

#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate_json {

namespace gs = gamestate;

void write(Out& out, const mpz_class& value) {
  const int sign = sgn(value);
  out.begin_array();
  // The sign goes out on its own because mpz_export below yields only the magnitude: -7 becomes
  // [-1,[7]].
  out.signed_int(sign);
  out.begin_array();
  if (sign != 0) {
    // mpz_export gives the magnitude with no zero digit at the top, and nothing at all for zero.
    std::vector<std::uint32_t> digits((mpz_sizeinbase(value.get_mpz_t(), 2) + 31) / 32);
    std::size_t count = 0;
    // The -1 puts the least significant digit first, and the zeros ask for native byte order and
    // full 32-bit digits. 2^32 has 33 bits, so (33 + 31) / 32 gives room for two digits, which the
    // export fills with 0 and 1.
    mpz_export(digits.data(), &count, -1, sizeof(std::uint32_t), 0, 0, value.get_mpz_t());
    for (std::size_t i = 0; i < count; ++i)
      out.unsigned_int(digits[i]);
  }
  out.end_array();
  out.end_array();
}

void write(Out& out, const gs::IdleMerchantOffer& value) {
  out.begin_object();
  field(out, "item", value.item);
  field(out, "price", value.price);
  out.end_object();
}

void write(Out& out, const gs::IdleBuilding& value) {
  out.begin_object();
  field(out, "level", value.level);
  field(out, "earning", value.earning);
  field(out, "cycle_start", value.cycle_start);
  field(out, "cycle_end", value.cycle_end);
  field(out, "golden", value.golden);
  field(out, "upgrade_cost", value.upgrade_cost);
  field(out, "upgrade_cost_10x", value.upgrade_cost_10x);
  field(out, "upgrade_cost_25x", value.upgrade_cost_25x);
  field(out, "upgrade_cost_100x", value.upgrade_cost_100x);
  out.end_object();
}

void write(Out& out, const gs::IdleGame& value) {
  out.begin_object();
  field(out, "current_money", value.current_money);
  field(out, "current_runes", value.current_runes);
  field(out, "resets", value.resets);
  field(out, "sacrifice_runes", value.sacrifice_runes);
  field(out, "merchant_new_goods", value.merchant_new_goods);
  field(out, "merchant_offer_valid_until", value.merchant_offer_valid_until);
  field(out, "merchant", value.merchant);
  field(out, "total_gained", value.total_gained);
  field(out, "gained_this_session", value.gained_this_session);
  // A building missing from the map is still written, with zero values; the test that erases
  // Toilet relies on this.
  out.key("buildings");
  variant_map(out, value.buildings);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
