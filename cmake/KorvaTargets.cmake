# Common compile settings for the project's own targets.

# Warnings are errors where we ask for it (every preset and CI do); a packager's build with another compiler
# or flag set still warns but does not fail on a warning we have not seen.
option(KORVA_WERROR "Treat the project's own warnings as errors" OFF)
set(KORVA_WERROR_FLAG)
if(KORVA_WERROR)
  set(KORVA_WERROR_FLAG -Werror)
endif()
set(KORVA_WARNINGS -Wall -Wextra ${KORVA_WERROR_FLAG} -Wno-missing-field-initializers)

add_library(korva_options INTERFACE)
target_compile_options(korva_options INTERFACE ${KORVA_WARNINGS})
target_include_directories(korva_options INTERFACE ${PROJECT_SOURCE_DIR})

# g++ 12 at -O3 takes libstdc++'s own inlined string concatenation (`"x" + std::string`) for an overflow
# (-Wstringop-overflow, -Wstringop-overread, -Warray-bounds, -Wrestrict: false positives that g++ 13 no longer
# reports). The node's own files are kept free of them; the tests, the harness and the benchmarks, which are
# not installed and whose strings the sanitizer tree checks at run time, are compiled without the four there.
add_library(korva_test_code_options INTERFACE)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(korva_test_code_options INTERFACE -Wno-stringop-overflow -Wno-stringop-overread
                                                     -Wno-array-bounds -Wno-restrict)
endif()

if(KORVA_SANITIZE OR KORVA_FUZZ)
  target_compile_options(korva_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
  target_link_options(korva_options INTERFACE -fsanitize=address,undefined)
endif()

# The ThreadSanitizer tree (the tsan preset); it excludes the other sanitizers.
option(KORVA_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
if(KORVA_SANITIZE_THREAD)
  if(KORVA_SANITIZE OR KORVA_FUZZ)
    message(FATAL_ERROR "KORVA_SANITIZE_THREAD excludes KORVA_SANITIZE and KORVA_FUZZ")
  endif()
  target_compile_options(korva_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer
                                                 "SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/tsan_locks.h")
  target_link_options(korva_options INTERFACE -fsanitize=thread)
endif()

if(KORVA_FUZZ)
  # Coverage instrumentation on every object, so the tests and the fuzz targets link the same libraries: the
  # sanitizer runtime answers the coverage hooks in a test, libFuzzer's main (linked only into the fuzz
  # targets) reads them in a fuzz run.
  target_compile_options(korva_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# korva_glob_sources(<out-var> <dir>): every .cc below <dir> that is not a test, a benchmark or a main.
function(korva_glob_sources out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${dir}/*.cc")
  list(FILTER all EXCLUDE REGEX "_test\\.cc$")
  list(FILTER all EXCLUDE REGEX "/bin/")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# korva_glob_tests(<out-var> <dir>): every *_test.cc below <dir>.
function(korva_glob_tests out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${dir}/*_test.cc")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Precompiled headers: the heavy third-party headers that most translation units include anyway. Each target
# builds its own (their compile definitions differ). Off for checking that every file includes what it uses.
option(KORVA_PCH "Precompile the common standard and third-party headers" ON)
set(KORVA_PCH_COMMON <algorithm> <array> <chrono> <map> <memory> <mutex> <optional> <string> <string_view>
                     <vector> <fmt/format.h> <nlohmann/json.hpp> <tl/expected.hpp>)
function(korva_precompile target)
  if(KORVA_PCH)
    target_precompile_headers(${target} PRIVATE ${KORVA_PCH_COMMON} ${ARGN})
  endif()
endfunction()

# Unity builds: a target's sources are compiled in batches, one compiler run per batch, so the headers its files
# share are parsed and their templates instantiated once per batch instead of once per file. The files of a
# batch share one translation unit, anonymous namespaces included, so a helper's name must be unique within
# its target; a build with KORVA_UNITY_BATCH_SIZE=0 (the whole target in one batch) shows every clash.
# A file that uses a name only an earlier file of its batch declares compiles in a batch and fails on its own.
# KORVA_UNITY_REVERSE batches a target's files in the reverse order, so that what comes before a file in one
# tree comes after it in the other: of two trees batching the same target in opposite orders, one fails on
# such a file.
# `korva_unity(<target> LIBRARY)` leaves a static library out where the fuzz targets link it: a program takes
# whole members from a static library, and a unity member brings every file of its batch, so each of the
# thirty fuzz targets would link nearly the whole node (ten times the size, most of the link time). Shared
# libraries (KORVA_SHARED_LIBS) have no such cost and are batched.
# At -O0 (the sanitizer tree) much of a batch's time goes to the inline code and templates its files share,
# compiled once per batch: there 16 files a batch take about a tenth less compiler time for the whole tree than
# 8 (the dev preset sets it). The release tree keeps 8; it was not measured at 16.
set(KORVA_UNITY_BATCH_SIZE 8 CACHE STRING "source files per unity batch (0: the whole target in one)")
option(KORVA_UNITY_REVERSE "Batch each target's files in the reverse order of their names" OFF)
function(korva_unity target)
  cmake_parse_arguments(arg "LIBRARY" "" "" ${ARGN})
  if(KORVA_UNITY AND NOT (arg_LIBRARY AND KORVA_FUZZ AND NOT KORVA_SHARED_LIBS))
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KORVA_UNITY_BATCH_SIZE})
    if(KORVA_UNITY_REVERSE)
      get_target_property(sources ${target} SOURCES)
      list(REVERSE sources)
      set_property(TARGET ${target} PROPERTY SOURCES ${sources})
    endif()
  endif()
endfunction()

# The game library and the node library are static by default; the sanitizer tree builds them shared, so its
# forty programs (the test binaries, the node, the fuzz targets) link in seconds.
option(KORVA_SHARED_LIBS "Build korva_core and korva_app as shared libraries" OFF)
set(KORVA_LIBRARY_KIND STATIC)
if(KORVA_SHARED_LIBS)
  set(KORVA_LIBRARY_KIND SHARED)
endif()

# The linker our programs use (for example "lld", which links a sanitizer build's large programs several times
# faster than the default); empty leaves the compiler's default.
set(KORVA_LINKER "" CACHE STRING "linker for -fuse-ld= (empty: the compiler's default)")
if(KORVA_LINKER)
  target_link_options(korva_options INTERFACE -fuse-ld=${KORVA_LINKER})
endif()
