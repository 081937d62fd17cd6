// The command line: which mode each set of arguments selects, and what the node prints for it.
#include "app/node/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace korva_sf_lib::node {
namespace {

// Builds an argv like the one main gets. The vector is taken by value because argv needs pointers
// to writable strings, and these live until read_options has returned.
Options read(std::vector<std::string> args) {
  // read_options starts at index 1, so a program name must fill index 0. It goes in before the
  // pointers are taken, since an insertion moves the strings.
  args.insert(args.begin(), "korva-node");
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  // The closing null is part of argv but not of the count, as for main.
  argv.push_back(nullptr);
  return read_options(static_cast<int>(args.size()), argv.data());
}

// The rows with several arguments fix the precedence: help beats version, an unknown argument
// beats help, and update beats them all.
TEST(Options, EachSetOfArgumentsSelectsItsMode) {
  using Mode = Options::Mode;
  const struct {
    std::vector<std::string> args;
    Mode mode;
    bool dry_run;
    std::string unknown;
  } cases[] = {
      {{}, Mode::Serve, false, ""},
      {{"--help"}, Mode::Help, false, ""},
      {{"-h"}, Mode::Help, false, ""},
      {{"--version"}, Mode::Version, false, ""},
      {{"--version", "--help"}, Mode::Help, false, ""},
      {{"--bogus"}, Mode::UsageError, false, "--bogus"},
      {{"--help", "--bogus", "x"}, Mode::UsageError, false, "--bogus"},
      {{"serve"}, Mode::UsageError, false, "serve"},
      {{""}, Mode::UsageError, false, "''"},
      {{"--Update"}, Mode::UsageError, false, "--Update"},
      // The update mode, wherever its flags stand and whatever else is given.
      {{"--update"}, Mode::Update, false, ""},
      {{"--dry-run", "x", "--update"}, Mode::Update, true, ""},
      {{"--bogus", "--update", "--help"}, Mode::Update, false, ""},
      {{"--dry-run"}, Mode::Serve, true, ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args)
      shown += "[" + a + "]";
    // The brackets make an empty argument visible in a failure: it shows as [] while no arguments
    // at all show as nothing.
    SCOPED_TRACE(shown);
    const Options o = read(c.args);
    EXPECT_EQ(o.mode, c.mode);
    EXPECT_EQ(o.dry_run, c.dry_run);
    EXPECT_EQ(o.unknown, c.unknown);
  }
}

// Each row gives the exit status and how each stream must begin; nullopt stands for the modes that
// leave the work to the caller.
TEST(Options, HelpAndVersionGoToStandardOutputAndAUsageErrorToStandardError) {
  const struct {
    std::vector<std::string> args;
    std::optional<int> status;
    std::string out_starts;
    std::string err_starts;
  } cases[] = {
      {{"--help"}, 0, "Usage: korva-node", ""},
      {{"--version"}, 0, "korva-node 2.26.5\n", ""},
      {{"--bogus"},
       2,
       "",
       "korva-node: unknown option --bogus\nUsage: korva-node [--help | --version | --update [--dry-run]]\n"
       "(--help tells more)\n"},
      {{}, std::nullopt, "", ""},
      {{"--update"}, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    std::ostringstream out, err;
    EXPECT_EQ(answer_options(read(c.args), out, err), c.status);
    EXPECT_TRUE(out.str().starts_with(c.out_starts)) << out.str();
    EXPECT_TRUE(err.str().starts_with(c.err_starts)) << err.str();
    // Every text starts with the empty string, so the prefix checks alone would let stray output
    // pass. These two demand that a stream with no expected prefix stays empty.
    EXPECT_EQ(out.str().empty(), c.out_starts.empty());
    EXPECT_EQ(err.str().empty(), c.err_starts.empty());
  }
  // The help must go on naming the ways to configure the node, wherever in the text they stand.
  std::ostringstream out, err;
  answer_options(read({"--help"}), out, err);
  for (const char* named : {"KVR_NODE_CONFIG", "first line of standard", "KORVA_LOG", "README.md"})
    EXPECT_NE(out.str().find(named), std::string::npos) << named;
}

}  // namespace
}  // namespace korva_sf_lib::node
