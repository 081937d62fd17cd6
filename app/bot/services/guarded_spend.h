// A command that should be free but might take mushrooms in some server states, run between two samples
// of the balance so that an unexpected charge is noticed, measured and logged.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/error.h"

namespace korva_sf_core {
struct Session;
namespace command {
class Command;
}
}  // namespace korva_sf_core

namespace korva_sf_lib::bot::diag {

struct GuardedSpend {
  enum class Outcome : std::uint8_t {
    Charged,      // `charged` is the drop of the balance (0 when it did not fall)
    Skipped,      // the balance could not be sampled before: the command was not sent
    Unconfirmed,  // the command was sent, the balance could not be sampled after it
  };
  Outcome outcome = Outcome::Charged;
  std::uint32_t charged = 0;
};

// The caller holds the session's write lock across the three commands. Only the command's own failure is
// passed on; a failed sample is logged and reported in the outcome.
korva_sf_core::Result<GuardedSpend> guarded_spend(korva_sf_core::Session& session,
                                                  const korva_sf_core::command::Command& command,
                                                  std::string_view label);

}  // namespace korva_sf_lib::bot::diag
