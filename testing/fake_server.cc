/*
 * Runs a cpp-httplib server on a thread of its own and copies each request into a list before
 * routing, whatever the handlers then answer. start() returns once the listener runs; stop(),
 * which the destructor also calls, ends and joins it. One mutex guards the list, which the server
 * fills and the test reads.
 */
#include "testing/fake_server.h"

#include <stdexcept>

namespace korva_testing {

FakeServer::FakeServer() {
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    SeenRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [k, v] : req.headers)
      r.headers.emplace_back(k, v);
    r.body = req.body;
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(r));
    // Unhandled lets routing go on to the registered handlers.
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

FakeServer::~FakeServer() {
  stop();
}

void FakeServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server could not bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // A stop() before the listener runs would be lost and the join would hang.
  while (!server_.is_running())
    std::this_thread::yield();
}

void FakeServer::stop() {
  // Not joinable before start() or after an earlier stop(), so a repeated call does nothing.
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

std::string FakeServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<SeenRequest> FakeServer::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void FakeServer::clear_requests() {
  std::lock_guard lock(mu_);
  seen_.clear();
}

}  // namespace korva_testing
