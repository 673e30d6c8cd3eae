# Sanitizer and fuzzing builds.
#
# -DVIREON_SANITIZE=address,undefined or -DVIREON_SANITIZE=thread instruments the program, the
# tools and the tests alike. Every finding stops the process (no recovery), so a test that triggers
# one fails; scripts/sanitize.sh sets the run-time options (halt on error, leak detection,
# suppressions) in the environment of ctest, so that child processes inherit them. GCC warns more,
# and wrongly, under instrumentation (its manual advises against -Werror with sanitizers): the
# sanitizer builds leave VIREON_WERROR off; the plain build keeps every warning an error.
#
# -DVIREON_FUZZ=ON (clang only, with VIREON_SANITIZE=address,undefined) adds libFuzzer's coverage
# instrumentation to everything and builds the fuzz targets of tests/fuzz.
set(VIREON_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread (empty: none)")
option(VIREON_FUZZ "Build the libFuzzer targets of tests/fuzz (clang only)" OFF)

if(VIREON_SANITIZE)
  if(VIREON_SANITIZE MATCHES "thread" AND VIREON_SANITIZE MATCHES "address")
    message(FATAL_ERROR "VIREON_SANITIZE: thread cannot be combined with address")
  endif()
  add_compile_options(-fsanitize=${VIREON_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${VIREON_SANITIZE})
endif()

if(VIREON_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VIREON_FUZZ needs clang (libFuzzer): configure with CXX=clang++-14 CC=clang-14")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
