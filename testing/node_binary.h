// Where the test binaries find the programs of their own build tree. The paths are compiled into one
// generated source of the test binary, not into every test file, so a second checkout's test files still
// compile to the same objects.
#pragma once

namespace korva_testing {

// The korva-node executable built beside the running test binary.
const char* node_binary_path();
// The recording resolver (testing/bin/lookup_recorder.cc) to preload into it.
const char* lookup_recorder_path();
// The shim (testing/bin/read_faults.cc) that fails the reads of a chosen file while a switch file exists.
const char* read_faults_path();
// The slow disk (bench/slow_fsync.cc): every fsync takes KORVA_SLOW_FSYNC_US longer, one at a time with
// KORVA_SLOW_FSYNC_SERIAL=1.
const char* slow_fsync_path();

}  // namespace korva_testing

#define KORVA_NODE_BINARY (::korva_testing::node_binary_path())
