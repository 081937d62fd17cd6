// The maker's web service (update manifest, decision models, shared scrapbook index, shared coupon list):
// its address comes from the build setting KORVA_UPDATE_HOST. A build without a host has these services
// off: nothing is looked up or sent, and the first service that finds itself without an address says so
// once.
#pragma once

#include <string>
#include <string_view>

namespace korva_sf_lib::maker {

// "https://" and the build's maker host; empty when the build has none.
std::string base_url();
// `path` under the base ("/api/models"); empty when the build has no maker host.
std::string url(std::string_view path);

// Called by a maker service that has no address. In a build without a maker host the first call of the
// process logs at info "Maker services are off (this build has no maker host): ..." with the services.
void note_off();
void reset_for_tests();

}  // namespace korva_sf_lib::maker
