# ORVU_SANITIZE=address builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# halting on the first report; ORVU_SANITIZE=thread builds with ThreadSanitizer.
#
# ORVU_BUILD_FUZZ (clang only) adds libFuzzer's coverage instrumentation to every target, so
# one address build serves both the test suites and the fuzz targets; only the fuzz targets
# link libFuzzer's own main (fuzz/CMakeLists.txt).
if(ORVU_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Checks switched off in library headers that we compile; each entry says why.
    add_compile_options(-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/ubsan-ignorelist.txt)
  endif()
elseif(ORVU_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ORVU_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORVU_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(ORVU_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVU_BUILD_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()
