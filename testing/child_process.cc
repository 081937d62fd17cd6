/*
 * Runs a program as a child process with its standard streams connected to this process, so a test
 * can feed it input and examine what it prints. The constructor builds the environment and
 * arguments, spawns the child and starts the reader threads. Those threads drain output into
 * buffers guarded by one mutex, and the line-reading calls take from the stdout queue under a
 * timeout. The exit status is cached once the child is reaped, and both signalling and destruction
 * check it before touching the pid.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace korva_testing {

// SIGPIPE is ignored for the whole process, so writing to a child that has closed its stdin fails
// with an error that write() can report, rather than killing the caller.
ChildProcess::ChildProcess(const std::string& program, const ChildOptions& options) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold the write
  // end of its own stdin and never see end of file. dup2 clears the flag on descriptors 0, 1 and
  // 2.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
      (options.journal_stream ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, err)
                              : pipe2(err, O_CLOEXEC)) != 0)
    throw std::runtime_error("pipe failed");

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Removal comes before the additions, so a name listed in both ends up set.
  for (const auto& k : options.unset_env)
    env.erase(k);
  for (const auto& [k, v] : options.env)
    env[k] = v;
  // The value is the device and inode of the very socket that becomes the child's stderr. It is
  // written last and so overrides an entry from the options.
  if (struct stat st{}; options.journal_stream && ::fstat(err[1], &st) == 0)
    env["JOURNAL_STREAM"] = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env)
    env_strings.push_back(k + "=" + v);
  // Pointers are taken only after env_strings is complete, because growing that vector could move
  // the strings and leave them dangling.
  std::vector<char*> envp;
  for (auto& s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  // The child starts with SIGPIPE at its default, as from a shell, whatever this process ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&fa, options.cwd->c_str());
  int rc = options.open_files
               ? spawn_limited(program, options, argv.data(), envp.data(), in[0], out[1], err[1])
               : posix_spawn(&pid_, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its copies of the child's ends: while it held a write end, the readers
  // would never reach end of file.
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("posix_spawn failed: " + std::string(std::strerror(rc)));
  }
  in_fd_ = in[1];
  if (options.stdout_mode == StdoutMode::Read) {
    out_thread_ = std::thread([this, fd = out[0]] { reader(fd, true); });
  } else {
    // Hold keeps the pipe open but unread, so a child that writes enough eventually blocks.
    // Otherwise the read end is closed and the child's writes fail. Either way out_closed_ makes
    // read_line return at once.
    if (options.stdout_mode == StdoutMode::Hold)
      held_out_fd_ = out[0];
    else
      ::close(out[0]);
    out_closed_ = true;
  }
  err_thread_ = std::thread([this, fd = err[0]] { reader(fd, false); });
}

// posix_spawn cannot set a resource limit for the child alone: fork, set it and the standard streams, exec.
// Between fork and exec the child makes only async-signal-safe calls.
int ChildProcess::spawn_limited(const std::string& program, const ChildOptions& options, char** argv,
                                char** envp, int in, int out, int err) {
  pid_ = ::fork();
  if (pid_ < 0) return errno;
  // Success here means only that the fork worked. A later failure in the child shows up as exit
  // status 127, not as an exception from the constructor.
  if (pid_ > 0) return 0;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_max = std::min<rlim_t>(options.open_files->hard, limit.rlim_max);
    // The soft limit is capped by the hard limit just computed: asking for soft 4096 and hard 1024
    // gives 1024 for both.
    limit.rlim_cur = std::min<rlim_t>(options.open_files->soft, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ::signal(SIGPIPE, SIG_DFL);
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
  if (options.cwd && ::chdir(options.cwd->c_str()) != 0) ::_exit(127);
  ::execve(program.c_str(), argv, envp);
  ::_exit(127);
}

ChildProcess::~ChildProcess() {
  // The child is killed and reaped before the joins, since the reader threads finish only when
  // their streams end.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
  close_stdin();
  if (held_out_fd_ >= 0) ::close(held_out_fd_);
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

// Runs on its own thread and owns fd, closing it at end of stream. Stderr is kept as one text,
// while stdout is split into lines.
void ChildProcess::reader(int fd, bool is_stdout) {
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    if (!is_stdout) {
      err_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    partial_.append(buf, static_cast<std::size_t>(n));
    std::size_t pos;
    // One read may hold several lines or part of one: "ab\ncd" queues "ab" and leaves "cd" in
    // partial_ until more arrives.
    while ((pos = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, pos));
      partial_.erase(0, pos + 1);
    }
    cv_.notify_all();
  }
  ::close(fd);
  if (is_stdout) {
    std::lock_guard lock(mu_);
    // Output that ends without a newline still counts as a last line.
    if (!partial_.empty()) lines_.push_back(std::move(partial_));
    partial_.clear();
    out_closed_ = true;
    cv_.notify_all();
  }
}

bool ChildProcess::write(std::string_view bytes) {
  // A pipe may accept only part of the data, so the loop continues with the remainder.
  while (!bytes.empty()) {
    if (in_fd_ < 0) return false;
    ssize_t n = ::write(in_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ChildProcess::close_stdin() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return !lines_.empty() || out_closed_; });
  // Queued lines are handed out even after the stream has closed. An empty result means either
  // timeout or end of output.
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

std::optional<std::string> ChildProcess::read_line_containing(std::string_view needle,
                                                              std::chrono::milliseconds timeout,
                                                              std::vector<std::string>* skipped) {
  // One deadline covers the whole search, so a steady flow of non-matching lines cannot extend it.
  // Lines passed over are consumed, and survive only if the caller supplies skipped.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = read_line(left);
    if (!line) return std::nullopt;
    if (line->find(needle) != std::string::npos) return line;
    if (skipped) skipped->push_back(*line);
  }
}

std::string ChildProcess::stderr_text() const {
  std::lock_guard lock(mu_);
  return err_;
}

void ChildProcess::signal(int sig) {
  // After reaping, the pid may belong to another process, so no signal is sent.
  if (!status_) ::kill(pid_, sig);
}

// Polls every 5 ms, checking at least once even with a zero timeout. The result is cached because
// a child can be reaped only once.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Death by signal follows the shell convention: exit code 3 gives 3, SIGKILL gives 128 + 9 =
      // 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void preload(ChildOptions& options, const std::string& library) {
  options.env["LD_PRELOAD"] = library;
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options inherited from this process are kept and the extra one is appended after a colon. It
  // stops AddressSanitizer from rejecting a child in which the preloaded library comes before its
  // runtime.
  options.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
}

}  // namespace korva_testing
