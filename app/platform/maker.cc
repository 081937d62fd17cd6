/*
 * Builds the maker's service addresses from a host fixed at compile time and logs at most one
 * notice when there is none.
 */
#include "app/platform/maker.h"

#include <atomic>
#include <string_view>

#include "core/base/log.h"

#ifndef KORVA_UPDATE_HOST
#define KORVA_UPDATE_HOST ""
#endif

namespace korva_sf_lib::maker {
namespace {

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::maker");
constexpr std::string_view kHost = KORVA_UPDATE_HOST;

std::atomic<bool> g_told{false};

}  // namespace

std::string base_url() {
  if (kHost.empty()) return {};
  return "https://" + std::string(kHost);
}

// The path is appended as it is, so it must bring its own leading slash.
std::string url(std::string_view path) {
  std::string base = base_url();
  if (!base.empty()) base.append(path);
  return base;
}

void note_off() {
  // exchange sets the flag and returns its old value in one step, so of several threads arriving
  // together only one logs.
  if (!kHost.empty() || g_told.exchange(true)) return;
  kLog.info(
      "Maker services are off (this build has no maker host): update check, decision models, shared scrapbook index, shared coupon list");
}

void reset_for_tests() {
  g_told = false;
}

}  // namespace korva_sf_lib::maker
