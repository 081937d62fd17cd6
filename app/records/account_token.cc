#include "app/records/account_token.h"

#include <cstdlib>
#include <string_view>

#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/text.h"

namespace korva_sf_lib::account_token {
namespace {

// A trimmed, valid UTF-8, non-empty token, or none.
std::optional<std::string> usable(std::string_view text) {
  if (store::invalid_utf8_at(text)) return std::nullopt;
  text = korva_sf_core::misc::trim_ws(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<std::filesystem::path> auth_file_path() {
  return store::data_path("auth.json");
}

std::optional<std::string> load() {
  if (const char* env = std::getenv("KVR_ACCOUNT_TOKEN"))
    if (auto token = usable(env)) return token;
  auto path = auth_file_path();
  if (!path) return std::nullopt;
  // Read at each use, so a file that cannot be read now gives no token this time only. A trailing line
  // break is what every editor leaves; sent as is it made every exchange fail.
  store::StoreFile file(store::Kind::Cache, std::move(*path));
  return file.look(usable).value;
}

}  // namespace korva_sf_lib::account_token
