#include "testing/node_env.h"

#include <httplib.h>

namespace korva_testing {

void serve_no_update(FakeServer& manifest) {
  manifest.server().Get("/downloads/cli-update.json",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  manifest.start();
}

ChildOptions node_options(const std::string& boot_config, const FakeServer& manifest,
                          const std::string& intervals) {
  ChildOptions o;
  o.env["KVR_NODE_CONFIG"] = boot_config;
  o.env["KORVA_NODE_TEST_UPDATE_URL"] = manifest.base_url() + "/downloads/cli-update.json";
  o.env["KORVA_NODE_TEST_MODELS_URL"] = "http://127.0.0.1:1/api/models";
  o.env["KORVA_NODE_TEST_INTERVALS_MS"] = intervals;
  o.env["KORVA_LOG"] = "info";
  return o;
}

}  // namespace korva_testing
