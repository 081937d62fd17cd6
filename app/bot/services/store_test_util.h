// Test helpers for the bot's small stores in the data directory: a child process that dies inside a
// store write (the previous file must stay whole) or at a chosen call of it, and a child process without a
// configuration directory.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/records/store.h"

namespace korva_sf_lib::bot::testing {

// Runs `write` in a child that is killed once the store's temporary file is written, before the rename.
// True when the child died that way.
inline bool killed_inside_write(const std::function<void()>& write) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    store::set_write_hook_for_tests([](const std::filesystem::path&) { ::raise(SIGKILL); });
    write();
    ::_exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Runs `step` in a child that is killed at its `n`-th system call on a store file (the first is 1), before
// the call is made, as a kill -9 landing there would. True when the child was killed; false when `step`
// made fewer calls and ended by itself.
inline bool killed_at_store_call(int n, const std::function<void()>& step) {
  static int calls_left = 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    calls_left = n;
    store::set_call_fault_hook_for_tests([](store::Call, const std::filesystem::path&) {
      if (--calls_left == 0) ::raise(SIGKILL);
      return 0;
    });
    step();
    ::_exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Runs `body` in a child without a configuration directory and gives its exit status: 77 when the
// user database still names a home (the caller skips), 3 when a store wrote a file anyway.
inline int exit_status_without_config_dir(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // A user without an entry in the user database has no home.
    if (store::data_dir() && (::getuid() != 0 || ::setuid(65433) != 0)) ::_exit(77);
    if (store::data_dir()) ::_exit(77);
    store::set_write_hook_for_tests([](const std::filesystem::path&) { ::_exit(3); });
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace korva_sf_lib::bot::testing
