// Starts a program (usually the korva-node binary) with pipes on its standard streams, for black-box
// tests: write lines to it, read its output lines with a time-out, send signals, wait for its exit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korva_testing {

// What the test does with the child's standard output.
enum class StdoutMode {
  Read,    // read into lines (read_line)
  Hold,    // kept open and never read: the child's writes block once the pipe is full
  Closed,  // closed before the child writes: its writes fail with EPIPE
};

struct ChildOptions {
  std::vector<std::string> args;           // after the program name
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  std::vector<std::string> unset_env;      // removed from the environment
  std::optional<std::string> cwd;
  StdoutMode stdout_mode = StdoutMode::Read;
  // The child's limits of open files, each at most this process's hard limit; none keeps this one's.
  struct FileLimits {
    unsigned long soft = 0;
    unsigned long hard = 0;
  };
  std::optional<FileLimits> open_files;
  // Standard error a stream socket named by JOURNAL_STREAM ("device:inode"), as journald hands a service
  // its stream; read as stderr_text() all the same.
  bool journal_stream = false;
};

// Loads `library` into the child ahead of its own libraries (LD_PRELOAD). A sanitizer runtime the child
// loads as a shared library (g++'s) would otherwise object to a library ahead of it and end the child.
void preload(ChildOptions& options, const std::string& library);

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const ChildOptions& options = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  bool write(std::string_view bytes);
  bool write_line(std::string_view line) {
    // Built by appending: g++ 12 at -O2 warns falsely on `std::string(line) + "\n"` for a long literal.
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    return write(text);
  }
  void close_stdin();

  // The next standard-output line without its '\n', or nothing at the time-out or the end of output.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads lines until one contains `needle`; the lines passed over are appended to `skipped` if given.
  std::optional<std::string> read_line_containing(
      std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(10),
      std::vector<std::string>* skipped = nullptr);
  std::string stderr_text() const;

  void signal(int sig);
  // The exit status (or 128 + signal), or nothing at the time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void reader(int fd, bool is_stdout);
  int spawn_limited(const std::string& program, const ChildOptions& options, char** argv, char** envp, int in,
                    int out, int err);

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int held_out_fd_ = -1;  // StdoutMode::Hold
  std::optional<int> status_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  std::string partial_;
  std::string err_;
  bool out_closed_ = false;
  std::thread out_thread_;
  std::thread err_thread_;
};

}  // namespace korva_testing
