find_package(GTest REQUIRED)
include(GoogleTest)

# vlq_gtest(<name> SOURCES ... LIBS ... [LABELS unit|integration|e2e] [TIMEOUT s])
# One gtest executable; every test of it carries the labels.
function(vlq_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/cpp)
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
  # Discovery splits a list-valued ENVIRONMENT into separate arguments, so only the first
  # variable would arrive; set the environment on the discovered tests afterwards instead.
  set(env_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(WRITE "${env_file}"
    "foreach(t IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT \"VLQ_SOURCE_DIR=${PROJECT_SOURCE_DIR};VLQ_BINARY_DIR=${PROJECT_BINARY_DIR}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${env_file}")
endfunction()

# vlq_script_test(<name> COMMAND ... [LABELS ...] [TIMEOUT s])
# A test run by a script (bash, node): integration and end-to-end tests.
function(vlq_script_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VLQ_SOURCE_DIR=${PROJECT_SOURCE_DIR};VLQ_BINARY_DIR=${PROJECT_BINARY_DIR};VLQ_EXE=$<TARGET_FILE:vlq-library>")
  # End-to-end tests start first. Those on the demo service's port run one after another, so on a
  # machine with few cores their chain is the run's longest path; the short tests fill the other
  # slots beside it instead of holding it back.
  if("e2e" IN_LIST T_LABELS)
    set_tests_properties(${name} PROPERTIES COST 100)
  endif()
endfunction()
