// What the benchmarks read of a child process from /proc: its resident memory, the CPU time it used and the
// bytes it wrote to storage.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace korva_bench {

// Resident set size in KiB; 0 when the process is gone.
inline long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

// User plus system CPU seconds so far, from a stat file of /proc (a process's or one thread's).
inline double cpu_seconds_of_stat(const std::string& path) {
  std::ifstream stat(path);
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i)
    rest >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  rest >> utime >> stime;
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
inline double cpu_seconds(pid_t pid) {
  return cpu_seconds_of_stat("/proc/" + std::to_string(pid) + "/stat");
}
// The same for the process's first thread (its main thread).
inline double main_thread_cpu_seconds(pid_t pid) {
  return cpu_seconds_of_stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
}

// Bytes the process caused to be written to storage so far (`write_bytes` of /proc/<pid>/io); 0 when the
// process is gone or the file cannot be read.
inline long long write_bytes(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  while (io >> key) {
    if (key == "write_bytes:") {
      long long n = 0;
      io >> n;
      return n;
    }
    io.ignore(1 << 16, '\n');
  }
  return 0;
}

}  // namespace korva_bench
