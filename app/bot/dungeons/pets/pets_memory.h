// What the Pets module remembers about a character in memory only, for the life of the process: the local
// day on which the server refused further pet duels. (The maxed pets are a file store of memo.h.)
#pragma once

#include <string>
#include <string_view>

#include "app/bot/dungeons/marked_slot.h"
#include "app/bot/module/memory.h"

namespace korva_sf_lib::bot::pets {

struct PetsMemory {
  // "%Y-%m-%d" of the refusal, empty for none; reads as empty for good after a holder threw inside it.
  dungeons::MarkedSlot<std::string> duels_refused_on;
};

// The character's PetsMemory.
inline PetsMemory& pets_memory(std::string_view character_key) {
  return module::memory_of(character_key).of<PetsMemory>();
}

}  // namespace korva_sf_lib::bot::pets
