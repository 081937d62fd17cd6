/*
 * Gives each thread its own generator, so drawing numbers needs no lock between threads.
 */
#include "core/simulate/wyrand.h"

#include <random>

namespace korva_sf_core::simulate {

Wyrand& thread_generator() {
  thread_local Wyrand generator([] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }());
  return generator;
}

}  // namespace korva_sf_core::simulate
