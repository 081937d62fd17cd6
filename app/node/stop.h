// The node's orderly stop, after the main loop: its causes, its order and its bounds.
//
// Every cause first requests every bot's stop at once, under the table's lock: from that instant no bot
// begins a request. Then, side by side: the bots are stopped, each given its stop limit, and a bot given up
// at the limit hands its final records to the stop, which writes them (one that is in its final save is
// waited for); the lines read before the end of input or a "shutdown" get `kFinishLines` to be carried
// out, after which, or at once at a signal, every request of the process is cancelled and what has not
// started is refused. What the bots left unwritten is written (writes held back by a bot given up in a
// module run, changes whose write did not land). The table is emptied, the habits saved and the output
// drained. The records' writes
// are bounded by `kRecordsBound` after the stop began, below the 30 s an operator's runtime waits before
// it kills the node: past it the log says how many records were not written and the status is
// `kRecordsNotWritten`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

namespace korva_sf_lib::bot::engine {
class Engine;
}

namespace korva_sf_lib::node {

struct NodeShared;
class Commands;
class ReportBuilder;
class Inbox;

// What ended the main loop.
enum class StopCause : std::uint8_t { Signal, InputEnd, InputError, Shutdown };

// At the end of input or a "shutdown", the lines read before it get this long to be carried out, so that
// the whole stop fits a runtime's 10-s grace: a request cancelled then takes up to a second to end, and
// the bots and the output follow.
inline constexpr std::chrono::seconds kFinishLines{7};
// A line still under way this long after the stop began, its requests cancelled since `kFinishLines`, waits
// on what no cancel reaches (a disk, a lock): it is given up unanswered and the node exits without it.
inline constexpr std::chrono::seconds kLinesBound{kFinishLines + std::chrono::seconds(3)};
// The stop writes the records of the bots it gave up until this long after it began.
inline constexpr std::chrono::seconds kRecordsBound{25};
// The exit status of a stop that ended with records not written.
inline constexpr int kRecordsNotWritten = 3;

// The stop's first step: under the table's lock the table is marked stopping (a "start" is refused from
// now on) and every bot's stop is requested; their engines are taken out of the table.
std::vector<std::shared_ptr<bot::engine::Engine>> request_bot_stops(NodeShared& node);

// The exit status of a stop that left `unwritten` records not written, logging how many.
int stop_status(std::size_t unwritten);

// After the bots: what no bot writes any more is written on a thread of its own until `deadline`: the
// writes a bot given up inside a module run still holds back, the battles' and the odds' changes whose
// write did not land, and the guards' writes to make again. Gives the files not written by then (also
// those whose last write did not land), each logged.
std::vector<std::filesystem::path> write_records_left(std::chrono::steady_clock::time_point deadline);

// What the stop takes over from the start: the table's handle (the loop's last one), the line work, the
// reports, the input (for a signal that cuts the lines' wait short) and the output writer's end.
struct StopParts {
  std::shared_ptr<NodeShared> node;
  std::unique_ptr<Commands> commands;
  std::unique_ptr<ReportBuilder> reports;
  Inbox* inbox = nullptr;
  std::future<void> writer_finished;
};

// The whole stop; returns the process's exit status, or ends the process itself when a bot thread it
// gave up still runs.
int stop_node(StopCause cause, StopParts parts);

}  // namespace korva_sf_lib::node
