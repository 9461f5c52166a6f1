# One library per folder: sources in src/ (recursively; EXCLUDE names the ones
# built otherwise), headers in include/, tests in tests/*_test.cpp linked into
# one test program per library. Helpers that tests of other folders use too
# live in testing/ (include/ and src/) as the library <target>_testing, which
# the folder's own test program links.
#
# CTest labels: "unit" for tests that need nothing beyond the build, "python"
# for the ones that start the simulated expert advisor (test suites named
# *SimEa*), "chromium" for the page in a browser.
function(kavrix_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  if(NOT KAVRIX_TESTS)
    return()
  endif()
  set(test_deps ${ARG_TEST_DEPS})
  file(GLOB_RECURSE helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/src/*.cpp)
  if(helpers)
    add_library(${target}_testing STATIC ${helpers})
    target_include_directories(${target}_testing PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/testing/include)
    target_link_libraries(${target}_testing PUBLIC ${target} ${ARG_TEST_DEPS} GTest::gtest)
    target_compile_definitions(${target}_testing PRIVATE KAVRIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    list(PREPEND test_deps ${target}_testing)
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    add_executable(${target}_tests ${tests})
    target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${target}_tests PRIVATE ${target} ${test_deps} GTest::gtest_main GTest::gmock)
    target_compile_definitions(${target}_tests PRIVATE
      KAVRIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KAVRIX_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${target}_tests TEST_FILTER "-*SimEa*" DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 LABELS unit)
    gtest_discover_tests(${target}_tests TEST_FILTER "*SimEa*" DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 LABELS python)
  endif()
endfunction()
