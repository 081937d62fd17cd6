# korva_add_suite_tests(<target> ENVIRONMENT <env>... TIMEOUT <s>): one CTest test per GoogleTest suite of
# <target>, named <target>.<Suite>, found when CTest starts (the binary lists its tests). A test process costs
# a sanitizer set-up and a large executable's loading before its first case, so a process serves a whole suite;
# a failing or crashing case is still named in the suite's output ("[ RUN ]" / "[  FAILED  ]" lines).
function(korva_add_suite_tests target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "ENVIRONMENT" ${ARGN})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(KORVA_SUITE_TARGET [==[${target}]==])
set(KORVA_SUITE_EXE [==[$<TARGET_FILE:${target}>]==])
set(KORVA_SUITE_ENV [==[${ARG_ENVIRONMENT}]==])
set(KORVA_SUITE_TIMEOUT [==[${ARG_TIMEOUT}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/SuiteTestsDiscover.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
