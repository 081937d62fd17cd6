/*
 * Answers each GET or POST from a map of path to status and JSON body, filled at first with a
 * working login, character list and server list. set() replaces an entry under the mutex the
 * handler also takes, so a test can change an answer while the server runs.
 */
#include "testing/fake_sso.h"

namespace korva_testing {

FakeSso::FakeSso() {
  set("/json/login", 200, login_answer("token-1", "uuid-1"));
  set("/json/client/characters", 200,
      R"({"success":true,"status":200,"data":{"characters":[{"id":"c1","name":"Hero","server_id":1}]}})");
  set("/config.json", 200, R"({"servers":[{"i":1,"d":"s1.sfgame.net","c":"en"}]})");
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // Kept before the lookup, so the body of a request answered 404 is there too.
    bodies_.push_back(req.body);
    auto it = answers_.find(req.path);
    if (it == answers_.end()) {
      res.status = 404;
      return;
    }
    res.status = it->second.first;
    res.set_content(it->second.second, "application/json");
  };
  server_.server().Get(".*", handle);
  server_.server().Post(".*", handle);
}

std::vector<std::string> FakeSso::bodies() const {
  std::lock_guard lock(mu_);
  return bodies_;
}

void FakeSso::set(const std::string& path, int status, std::string body) {
  std::lock_guard lock(mu_);
  answers_[path] = {status, std::move(body)};
}

// Both values are pasted in unescaped, so they must hold no quotes or backslashes.
std::string FakeSso::login_answer(const std::string& token, const std::string& uuid) {
  return R"({"success":true,"status":200,"data":{"token":{"access_token":")" + token +
         R"("},"account":{"uuid":")" + uuid + R"("}}})";
}

}  // namespace korva_testing
