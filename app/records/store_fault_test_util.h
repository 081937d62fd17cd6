// Tests only: failures injected into the store's system calls on chosen files, through the store's call seam.
// Each planned failure hits the next calls of its kind on its file, a given number of times; the hook is
// removed when the object goes.
#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

#include "app/records/store.h"

namespace korva_sf_lib::store {

class StoreFaults {
 public:
  StoreFaults() { set_call_fault_hook_for_tests(&StoreFaults::hook); }
  ~StoreFaults() {
    set_call_fault_hook_for_tests(nullptr);
    std::lock_guard lock(mu());
    plans().clear();
  }
  StoreFaults(const StoreFaults&) = delete;
  StoreFaults& operator=(const StoreFaults&) = delete;

  // The next `times` calls of `call` on `file` (as the seam names it) fail with `err`.
  void fail(Call call, const std::filesystem::path& file, int err, int times = 1) {
    std::lock_guard lock(mu());
    plans().push_back({call, file, err, times});
  }
  // How many planned failures have not happened yet.
  int left() const {
    std::lock_guard lock(mu());
    int n = 0;
    for (const auto& p : plans())
      n += p.times;
    return n;
  }

 private:
  struct Plan {
    Call call;
    std::filesystem::path file;
    int err;
    int times;
  };
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::vector<Plan>& plans() {
    static std::vector<Plan> p;
    return p;
  }
  static int hook(Call call, const std::filesystem::path& target) {
    std::lock_guard lock(mu());
    for (auto& p : plans())
      if (p.times > 0 && p.call == call && p.file == target) {
        --p.times;
        return p.err;
      }
    return 0;
  }
};

}  // namespace korva_sf_lib::store
