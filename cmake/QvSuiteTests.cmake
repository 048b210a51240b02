# Registers a test binary with CTest one entry per test suite ("Suite.*") instead of one per
# test case. A test program on the software Vulkan driver spends about ten seconds of its
# first GPU case building the pipeline registry; per case, every case paid that again in its
# own process, per suite only the first case of each suite does.
#
# Script mode (run after each build of the binary): lists the binary's suites and writes the
# CTest file that adds them. Variables: EXE, OUT, WORKDIR, LABELS, ENVIRONMENT (a list).
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${EXE}" --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${EXE} failed (${rc}):\n${listing}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(body "")
  set(env_prop "")
  if(ENVIRONMENT)
    string(REPLACE ";" "\\;" env_joined "${ENVIRONMENT}")
    set(env_prop " ENVIRONMENT [==[${env_joined}]==]")
  endif()
  # A suite's cost is its number of cases: with no timings of an earlier run, CTest starts the
  # costliest tests first, so the long GPU suites do not end up at the tail of a run.
  set(suites "")
  foreach(line IN LISTS lines)
    # A suite line starts in the first column and ends its name with a dot; a typed suite's
    # line carries "  # TypeParam = ..." after it. A case line is indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
        set(suite "")
      else()
        list(APPEND suites "${suite}")
        set(cases_${suite} 0)
      endif()
    elseif(suite AND line MATCHES "^  [^ ]")
      math(EXPR cases_${suite} "${cases_${suite}} + 1")
    endif()
  endforeach()
  foreach(suite IN LISTS suites)
    string(APPEND body
      "add_test([==[${suite}.*]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}.*]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
      " LABELS [==[${LABELS}]==] COST ${cases_${suite}}${env_prop})\n")
  endforeach()
  file(WRITE "${OUT}.new" "${body}")
  file(RENAME "${OUT}.new" "${OUT}")
  return()
endif()

set(QV_SUITE_TESTS_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# qv_discover_suites(target LABELS label [ENVIRONMENT VAR=VALUE ...])
function(qv_discover_suites target)
  cmake_parse_arguments(A "" "LABELS" "ENVIRONMENT" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  string(REPLACE ";" "\\;" env_arg "${A_ENVIRONMENT}")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${out}"
    COMMAND "${CMAKE_COMMAND}" -D "EXE=$<TARGET_FILE:${target}>" -D "OUT=${out}"
      -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}" -D "LABELS=${A_LABELS}"
      -D "ENVIRONMENT=${env_arg}" -P "${QV_SUITE_TESTS_SCRIPT}"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${out}\")\n"
    "  include(\"${out}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
