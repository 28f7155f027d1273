# Helpers shared by the subsystem folders.

# quenlight_library(<name> SOURCES ... DEPS ...): one static library per subsystem folder, its headers
# reached from src/ as "folder/file.h".
function(quenlight_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# quenlight_test(<name> SOURCES ... DEPS ...): one GoogleTest executable registered with ctest, with
# the shared test headers of tests/cpp/support.
function(quenlight_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ql_test_support GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QUENLIGHT_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
