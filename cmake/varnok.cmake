# Seconds a test binary may take to list its tests; sanitizer builds start far slower.
set(VARNOK_TEST_DISCOVERY_TIMEOUT 5 CACHE STRING "gtest_discover_tests DISCOVERY_TIMEOUT")

# varnok_test(NAME SOURCES... LIBS ...): a GoogleTest executable registered with ctest.
function(varnok_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  add_dependencies(tests ${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${VARNOK_TEST_DISCOVERY_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "VARNOK_FIXTURES=${CMAKE_SOURCE_DIR}/../shared/fixtures")
endfunction()

# varnok_bench(NAME SOURCES... LIBS ...): a Google Benchmark executable run by `make bench`.
function(varnok_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  add_custom_target(run_${name} COMMAND ${name} --benchmark_counters_tabular=true DEPENDS ${name} USES_TERMINAL)
  add_dependencies(bench run_${name})
endfunction()
