// Legendary Dungeon ledger rows stored where a black-box node looks for its character's ledger, written by
// the ledger's own writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/bot/models/dungeon_run.h"
#include "app/records/store.h"
#include "testing/temp_dir.h"

namespace korva_testing {

// The ledger's path comes from the data directory the node is given (`home`), not this process's own.
inline void store_ledger(const TempDir& home, const std::string& key,
                         const std::vector<korva_sf_lib::bot::models::dungeon_run::Choice>& rows) {
  namespace dr = korva_sf_lib::bot::models::dungeon_run;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  const auto path = dr::ledger_path(key);
  if (old)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(path);
  ASSERT_TRUE(korva_sf_lib::store::ensure_dir(path->parent_path()));
  ASSERT_TRUE(korva_sf_lib::store::write_atomic(*path, dr::encode_ledger(rows)));
}

}  // namespace korva_testing
