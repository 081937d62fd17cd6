# Common compile settings for the project's own targets.

set(KORVA_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

add_library(korva_options INTERFACE)
target_compile_options(korva_options INTERFACE ${KORVA_WARNINGS})
target_include_directories(korva_options INTERFACE ${PROJECT_SOURCE_DIR})

if(KORVA_SANITIZE)
  target_compile_options(korva_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
  target_link_options(korva_options INTERFACE -fsanitize=address,undefined)
endif()

if(KORVA_FUZZ)
  # Instrument everything linked into a fuzz target; the fuzzer's own main comes from the final link.
  target_compile_options(korva_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                 -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(korva_options INTERFACE -fsanitize=address,undefined)
  target_compile_definitions(korva_options INTERFACE KORVA_FUZZING=1)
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
