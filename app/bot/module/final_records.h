// The records a bot writes at its end, where its stop can reach them. A node's stop that gives a bot up at
// its stop limit takes them over and writes them itself; the bot's own end then writes nothing of them, so
// each record has one writer and none is lost to a bot still busy on a slow disk.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korva_sf_lib::analytics {
class RunRecorder;
}

namespace korva_sf_lib::bot::module {

class FinalRecords {
 public:
  // The bot's, once its run knows the character: the run's record and the character's pending battles.
  void keep(std::shared_ptr<analytics::RunRecorder> run, std::string server_url, std::string name,
            std::string character_id);

  struct Handed {
    std::vector<std::function<bool()>> writes;  // one per record, for the stop to make
    std::size_t unwritten = 0;                  // the bot's own final saves still under way at the deadline
  };
  // The stop's, for a bot past its stop limit: a final save under way is waited for until `deadline`.
  Handed hand_off(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::shared_ptr<analytics::RunRecorder> run_;
  std::string url_, name_, character_id_;
};

}  // namespace korva_sf_lib::bot::module
