// Command handling: carries out the controller's input messages against the node's shared state and
// answers them on the outgoing queue (an ack, a game-state line, a query result). The main loop only hands
// each message over: it is carried out on the line work's threads, the lines about one character in their
// order, an account's lines after its characters' ones, and the answers of the lines without an id are
// written in the order of their lines.
#pragma once

#include <chrono>
#include <string>

#include "app/node/accounts.h"
#include "app/node/incoming.h"
#include "app/node/line_work.h"

namespace korva_sf_lib::node {

// The lane of an account's lines: the server it logs in on (the single sign-on's, for an account logged in
// through it) and the proxy it goes through, so that lines waiting on one hung server or proxy hold up only
// each other.
std::string lane_of(const AccountSpec& account);

class Commands {
 public:
  explicit Commands(NodeShared& node);
  ~Commands();
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  // Hands the message over; false only for "shutdown": the loop then stops.
  bool take(Incoming message);
  // An "error" line for a line that could not be read, in its turn among the answers without an id; it
  // names the line's `id` when the line has one.
  void refuse(std::string text, std::optional<std::string> id = std::nullopt);
  // Waits until every message handed over so far has been carried out, or until `deadline`; true when
  // they all were.
  bool finish(std::chrono::steady_clock::time_point deadline);
  // Answers the messages that have not started with an error and waits until `deadline` for the ones
  // under way; gives how many were still under way then (see `LineWork::stop`: this object and the node's
  // tables have to outlive them).
  std::size_t stop(
      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

 private:
  NodeShared& node_;
  AnswerOrder order_;
  LineWork work_;
};

}  // namespace korva_sf_lib::node
