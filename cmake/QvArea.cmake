# Helpers that keep each area's build list to one call.
#
#   qv_area(NAME <area> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
#     Static library qv_<area> from every .cpp under the calling folder (recursively), with
#     src/ as its public include root, so headers are included as "area/file.h". A subfolder
#     with a CMakeLists.txt of its own builds a library of its own (the folder's list adds it
#     and links it); its sources are left out.
#
#   qv_test(NAME <area> [DEPS <targets>...])
#     Test binary test_<area> from every .cpp under the calling folder, linked with
#     GoogleTest/GoogleMock and registered with CTest through gtest_discover_tests.
#
#   qv_bench(NAME <name> SOURCES <files>... [DEPS <targets>...])
#     Google Benchmark binary bench_<name>.

include(QvSuiteTests)

set(QV_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

function(qv_area)
  cmake_parse_arguments(A "" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  file(GLOB sub_lists CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  foreach(sub_list IN LISTS sub_lists)
    get_filename_component(sub_dir "${sub_list}" DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${sub_dir}/")
  endforeach()
  if(srcs)
    add_library(qv_${A_NAME} STATIC ${srcs})
    target_include_directories(qv_${A_NAME} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_compile_options(qv_${A_NAME} PRIVATE ${QV_WARNINGS})
    target_link_libraries(qv_${A_NAME} PUBLIC Threads::Threads ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(qv_${A_NAME} INTERFACE)
    target_include_directories(qv_${A_NAME} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(qv_${A_NAME} INTERFACE Threads::Threads ${A_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QV_AREAS qv_${A_NAME})
endfunction()

# qv_test(NAME area DEPS ... [ENVIRONMENT VAR=VALUE ...]): the test binary of an area; its
# tests are discovered for CTest (with the given environment, when one is given).
function(qv_test)
  cmake_parse_arguments(A "" "NAME" "DEPS;ENVIRONMENT" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT srcs)
    # A test folder whose files are still being written: nothing to build yet.
    return()
  endif()
  add_executable(test_${A_NAME} ${srcs})
  # The checkout's and build tree's paths reach the tests through one generated header
  # (test_paths.h), never through the compile line, so that a test object's compile is the
  # same in every clone and the compiler cache serves it.
  configure_file("${PROJECT_SOURCE_DIR}/tests/support/test_paths.h.in"
    "${PROJECT_BINARY_DIR}/test_paths/test_paths.h" @ONLY)
  target_include_directories(test_${A_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${PROJECT_SOURCE_DIR}/src"
    "${PROJECT_BINARY_DIR}/test_paths")
  target_compile_options(test_${A_NAME} PRIVATE ${QV_WARNINGS})
  target_link_libraries(test_${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(test_${A_NAME} PROPERTIES QV_TEST_LABEL "${A_NAME}"
    QV_TEST_ENVIRONMENT "${A_ENVIRONMENT}")
  # Registered at the end of the folder's CMakeLists.txt, when qv_test_on_lavapipe may have
  # asked for one entry per suite.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _qv_register_tests [[test_${A_NAME}]])")
endfunction()

function(_qv_register_tests target)
  get_target_property(label ${target} QV_TEST_LABEL)
  get_target_property(env ${target} QV_TEST_ENVIRONMENT)
  get_target_property(per_suite ${target} QV_TESTS_PER_SUITE)
  if(per_suite)
    qv_discover_suites(${target} LABELS "${label}" ENVIRONMENT ${env})
    return()
  endif()
  set(props LABELS "${label}")
  if(env)
    list(JOIN env ";" env_joined)
    list(APPEND props ENVIRONMENT "${env_joined}")
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# qv_tests_per_suite(target): the test binary's tests are registered one CTest entry per suite
# rather than per case, for programs whose every process pays a fixed cost (the software
# driver's pipeline builds, the leak check's symbolizer on a large program).
function(qv_tests_per_suite target)
  set_target_properties(${target} PROPERTIES QV_TESTS_PER_SUITE ON)
endfunction()

# A test binary whose GPU passes run on the software Vulkan driver that scripts/setup fetches
# into build/lavapipe (tests/support/lavapipe_environment.cpp chooses it for the process). Its
# tests are registered one CTest entry per suite.
function(qv_test_on_lavapipe target)
  qv_tests_per_suite(${target})
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/lavapipe_environment.cpp")
  target_link_libraries(${target} PRIVATE qv_gpu)
endfunction()

function(qv_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${A_NAME} ${A_SOURCES})
  target_compile_options(bench_${A_NAME} PRIVATE ${QV_WARNINGS})
  target_link_libraries(bench_${A_NAME} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY QV_BENCHES bench_${A_NAME})
endfunction()
