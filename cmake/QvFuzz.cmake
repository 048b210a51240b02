# QV_FUZZ: the libFuzzer build (clang only). Every library is built with libFuzzer's coverage
# instrumentation and AddressSanitizer + UndefinedBehaviorSanitizer, so the fuzz targets of
# tests/fuzz see the branches of the code they reach; only the targets link libFuzzer itself.
#   cmake -S . -B build/fuzz -G Ninja -DQV_FUZZ=ON \
#     -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
# (scripts/fuzz does this and runs them).
option(QV_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang (libFuzzer is part of clang's runtime)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  # The functions left out of the coverage instrumentation (the file says which and why), named
  # relative to the build folder, where the compiles run, so that another checkout's objects
  # are the same to the compiler cache. The cache keys an object by its command line, which
  # names the file but not what it holds, so its digest is on the command line too; and a
  # change to it configures again.
  set(qv_fuzz_ignore "${CMAKE_CURRENT_LIST_DIR}/fuzz_coverage_ignore.txt")
  file(RELATIVE_PATH qv_fuzz_ignore_relative "${CMAKE_BINARY_DIR}" "${qv_fuzz_ignore}")
  file(SHA256 "${qv_fuzz_ignore}" qv_fuzz_ignore_digest)
  string(SUBSTRING "${qv_fuzz_ignore_digest}" 0 16 qv_fuzz_ignore_digest)
  add_compile_options(-fsanitize-coverage-ignorelist=${qv_fuzz_ignore_relative}
                      -DQV_FUZZ_COVERAGE_IGNORE=${qv_fuzz_ignore_digest})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${qv_fuzz_ignore}")
  add_link_options(-fsanitize=address,undefined)
endif()

# libstdc++ 12's std::stable_sort calls its own deprecated std::get_temporary_buffer, and
# clang reports that inside the library header for every use; g++ does not.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-deprecated-declarations>)
endif()
