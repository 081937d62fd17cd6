# Tests live beside the code they test (x.cc, x_test.cc). One test binary per library keeps link
# time low; CTest runs every test case as its own process, in parallel.
include(GoogleTest)

korva_glob_tests(KORVA_CORE_TESTS ${PROJECT_SOURCE_DIR}/core)
add_executable(core_tests ${KORVA_CORE_TESTS})
target_link_libraries(core_tests PRIVATE korva_core korva_testing GTest::gmock_main)
gtest_discover_tests(core_tests DISCOVERY_MODE PRE_TEST
                     PROPERTIES ENVIRONMENT "KORVA_LOG=trace;TZ=UTC")

korva_glob_tests(KORVA_APP_TESTS ${PROJECT_SOURCE_DIR}/app)
korva_glob_tests(KORVA_HARNESS_TESTS ${PROJECT_SOURCE_DIR}/testing)
add_executable(app_tests ${KORVA_APP_TESTS} ${KORVA_HARNESS_TESTS})
target_link_libraries(app_tests PRIVATE korva_app korva_core korva_testing GTest::gmock_main)
target_compile_definitions(app_tests PRIVATE KORVA_NODE_BINARY="$<TARGET_FILE:korva-node>")
add_dependencies(app_tests korva-node)
gtest_discover_tests(app_tests DISCOVERY_MODE PRE_TEST
                     PROPERTIES ENVIRONMENT "KORVA_LOG=trace;TZ=UTC")
