/*
 * Picks the object that tells callers which bot features and rules a server has. server_flavour
 * tries the operator's hosts first, then the private hosts from the settings, and otherwise goes
 * by the rules of the first protocol to try. The objects are shared constants, so callers get
 * references and own nothing.
 */
#include "core/protocol/flavour.h"

#include <fmt/format.h>

namespace korva_sf_core::protocol {
namespace {

// An entry left out here would silently be false, so the list must grow with the array.
constexpr ServerFeatures kAll = {true, true, true, true, true, true, true,
                                 true, true, true, true, true, true};

class Official final : public ServerFlavour {
 public:
  std::string fmt() const override { return "Official"; }
  std::string_view name() const override { return "official"; }
  ServerFeatures features() const override { return kAll; }
  ServerRules rules() const override { return ServerRules::all_off(); }
};

class PandoraSf final : public ServerFlavour {
 public:
  std::string fmt() const override { return "PandoraSf"; }
  std::string_view name() const override { return "PandoraSF"; }
  ServerFeatures features() const override {
    // By position: no expeditions (0), legendary dungeon (6), world boss (7), reserved group (11)
    // or daily tasks (12).
    return {false, true, true, true, true, true, false, false, true, true, true, false, false};
  }
  ServerRules rules() const override { return ServerRules::all_on(); }
};

class Unknown final : public ServerFlavour {
 public:
  explicit Unknown(ServerRules r) : rules_(r) {}
  std::string fmt() const override { return fmt::format("Unknown {{ rules: {} }}", rules_.fmt()); }
  std::string_view name() const override { return "private server"; }
  ServerFeatures features() const override {
    ServerFeatures f = kAll;
    f[static_cast<std::size_t>(ServerFeature::Reserved)] = false;
    return f;
  }
  ServerRules rules() const override { return rules_; }

 private:
  ServerRules rules_;
};

}  // namespace

const ServerFlavour& official_flavour() {
  static const Official f;
  return f;
}
const ServerFlavour& pandora_flavour() {
  static const PandoraSf f;
  return f;
}
const ServerFlavour& unknown_flavour(bool rules_on) {
  static const Unknown on(ServerRules::all_on());
  static const Unknown off(ServerRules::all_off());
  return rules_on ? on : off;
}

const ServerFlavour& server_flavour(const Url& url) {
  if (is_official_host(url)) return official_flavour();
  if (url.has_host()) {
    for (const auto& h : settings().private_server_hosts)
      if (url.host() == h) return pandora_flavour();
  }
  // front() needs a list that is not empty; whether all rules are on then selects between the two
  // shared unknown objects.
  return unknown_flavour(protocols_to_try(url).front()->rules().is_all_on());
}

}  // namespace korva_sf_core::protocol
