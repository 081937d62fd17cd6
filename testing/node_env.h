// What every black-box run of korva-node needs besides its game server: a manifest server that has no
// update, and an environment that keeps every request of the node's own web services on loopback.
#pragma once

#include <string>

#include "testing/child_process.h"
#include "testing/fake_server.h"

namespace korva_testing {

// Answers the update manifest with 404 and starts the server.
void serve_no_update(FakeServer& manifest);

// Child options with the boot configuration, the report intervals (four milliseconds values joined by
// ','), the log filter "info", the update manifest on `manifest` and the decision models on a closed
// loopback port.
ChildOptions node_options(const std::string& boot_config, const FakeServer& manifest,
                          const std::string& intervals = "600000,600000,600000,600000");

}  // namespace korva_testing
