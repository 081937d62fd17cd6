// One full command round trip through send_command against a loopback game server, against a bare
// libcurl GET of the same URL on a reused handle in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>
#include <vector>

#include "bench/loopback_server.h"
#include "bench/ratio.h"
#include "core/base/log.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace {

using namespace korva_sf_core;

// One server for both benchmarks, constructed on first use and kept until the process exits.
korva_bench::LoopbackServer& server() {
  static korva_bench::LoopbackServer s("timestamp:1700000000&a:1");
  return s;
}

// Builds 45 slash-separated numbers, zero except at indexes 1, 3, 18 and 20, so the list starts
// 0/99/0/10/0.
std::string login_answer() {
  std::string save;
  for (int i = 0; i < 45; ++i)
    save += (i ? "/" : "") + std::to_string(i == 1 ? 99 : i == 3 ? 10 : (i == 18 || i == 20) ? 1 : 0);
  return "ownplayersavecharacter:" + save + "&ownplayername:Hero";
}

void BM_SendCommand(benchmark::State& state) {
  log::set_filter("error");
  Session s(*protocol::Url::parse(server().base_url()), RegularCredentials{"bench", std::string(40, 'a')}, {},
            http_client::build({}));
  protocol::learn_protocol("127.0.0.1", "cmd.php");
  // The session id and the game state are set by hand, so the benchmark sends no login of its own
  // before the timed commands.
  s.session_id = "abcdefabcdefabcdefabcdefabcdef12";
  s.gamestate = std::make_unique<gamestate::GameState>(
      *gamestate::GameState::create(*Response::parse(login_answer(), {})));
  const Command update = command::Update{};
  for (auto _ : state) {
    auto r = session::send_command(s, update);
    if (!r) state.SkipWithError("send_command failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time counts the wait for the server, which CPU time would miss. It also adds /real_time to
// the benchmark's name, which main has to repeat.
BENCHMARK(BM_SendCommand)->UseRealTime();

// libcurl may call this several times for one body, hence the append. Only the length is kept, as
// filler characters; returning anything but size * n would make libcurl abort the transfer.
std::size_t sink(char*, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(static_cast<std::size_t>(size * n), 'x');
  return size * n;
}

void BM_BareCurlGet(benchmark::State& state) {
  // The path is joined on directly, so base_url() has to end in a slash.
  const std::string url = server().base_url() + "cmd.php?req=Poll&params=&sid=0-00000000000000";
  CURL* h = curl_easy_init();
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    // sink appends, so without this the body would grow with every request.
    body.clear();
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("curl failed");
    benchmark::DoNotOptimize(body);
  }
  curl_easy_cleanup(h);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCurlGet)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Both names need the /real_time suffix to match the registered benchmarks.
  return korva_bench::run_with_ratios(argc, argv, {{"BM_SendCommand/real_time", "BM_BareCurlGet/real_time"}});
}
