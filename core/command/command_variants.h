// The records of the game command variants, one per variant, with their fields in declaration order.
// Build a command from one: Command(command::StartQuest{.quest_pos = 0, .overwrite_inv = true}).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/command/command.h"
#include "core/gamestate/command_records.h"
#include "core/gamestate/enums.h"

namespace korva_sf_core::command {

#define KORVA_COMMAND(V) \
  struct V {             \
    static constexpr Kind kKind = Kind::V;
#define KORVA_FIELD(V, M, T) T M{};
#define KORVA_COMMAND_END(V)                            \
  friend bool operator==(const V&, const V&) = default; \
  }                                                     \
  ;
#include "core/command/command.def"

}  // namespace korva_sf_core::command
