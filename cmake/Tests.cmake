# Tests live beside the code they test (x.cc, x_test.cc). One test binary per library keeps link time low;
# CTest runs each GoogleTest suite as its own process, in parallel.
include(${PROJECT_SOURCE_DIR}/cmake/SuiteTests.cmake)

# The 1,000-character stop suite runs some 430 s in the sanitizer tree on two cores beside the other suites.
set(KORVA_TEST_TIMEOUT 900 CACHE STRING "seconds a test suite may run")
set(KORVA_TEST_ENV "KORVA_LOG=trace;TZ=UTC")

# Test binaries are not position independent: a run then starts without the dynamic loader relocating the
# whole executable, which is most of a large test binary's start-up.
function(korva_test_binary target)
  target_link_options(${target} PRIVATE -no-pie)
  korva_precompile(${target} <gmock/gmock.h> <gtest/gtest.h>)
  korva_unity(${target})
  korva_add_suite_tests(${target} ENVIRONMENT ${KORVA_TEST_ENV} TIMEOUT ${KORVA_TEST_TIMEOUT})
endfunction()

korva_glob_tests(KORVA_CORE_TESTS ${PROJECT_SOURCE_DIR}/core)
add_executable(core_tests ${KORVA_CORE_TESTS})
target_link_libraries(core_tests PRIVATE korva_core korva_testing GTest::gmock_main)
korva_test_binary(core_tests)

korva_glob_tests(KORVA_APP_TESTS ${PROJECT_SOURCE_DIR}/app)
korva_glob_tests(KORVA_HARNESS_TESTS ${PROJECT_SOURCE_DIR}/testing)
add_executable(app_tests ${KORVA_APP_TESTS} ${KORVA_HARNESS_TESTS})
target_link_libraries(app_tests PRIVATE korva_app korva_core korva_testing GTest::gmock_main OpenSSL::Crypto ZLIB::ZLIB)
# The recording resolver that black-box tests preload into the node: plain code, without the sanitizers.
add_library(lookup_recorder SHARED ${PROJECT_SOURCE_DIR}/testing/bin/lookup_recorder.cc)
# And the shim that fails the reads of a chosen file while a switch file exists.
add_library(read_faults SHARED ${PROJECT_SOURCE_DIR}/testing/bin/read_faults.cc)
target_link_libraries(read_faults PRIVATE dl)
# And the benchmarks' slow disk, which flushes one request at a time when asked.
add_library(test_slow_fsync SHARED ${PROJECT_SOURCE_DIR}/bench/slow_fsync.cc)
target_link_libraries(test_slow_fsync PRIVATE ${CMAKE_DL_LIBS})
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/node_binary_path.cc CONTENT
"#include \"testing/node_binary.h\"\nconst char* korva_testing::node_binary_path() { return \"$<TARGET_FILE:korva-node>\"; }\nconst char* korva_testing::lookup_recorder_path() { return \"$<TARGET_FILE:lookup_recorder>\"; }\nconst char* korva_testing::read_faults_path() { return \"$<TARGET_FILE:read_faults>\"; }\nconst char* korva_testing::slow_fsync_path() { return \"$<TARGET_FILE:test_slow_fsync>\"; }\n")
target_sources(app_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/node_binary_path.cc)
add_dependencies(app_tests korva-node lookup_recorder read_faults test_slow_fsync)
korva_test_binary(app_tests)

# The crash-consistency test's writer: drives every store through its own code until it is killed.
add_executable(store_crash_writer ${PROJECT_SOURCE_DIR}/testing/bin/store_crash_writer.cc)
target_link_libraries(store_crash_writer PRIVATE korva_app korva_core korva_testing)
add_dependencies(app_tests store_crash_writer)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/app/records/store_crash_test.cc APPEND PROPERTY COMPILE_DEFINITIONS
             KORVA_CRASH_WRITER="$<TARGET_FILE:store_crash_writer>")
