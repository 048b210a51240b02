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
  add_link_options(-fsanitize=address,undefined)
endif()

# libstdc++ 12's std::stable_sort calls its own deprecated std::get_temporary_buffer, and
# clang reports that inside the library header for every use; g++ does not.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-deprecated-declarations>)
endif()
