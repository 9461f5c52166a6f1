# Compile cost. Nearly every unit includes nlohmann/json, fmt and (in tests)
# GoogleTest; parsing them and emitting their inline code again in each of ~500
# units was most of the build. So: one precompiled header for the libraries and
# one for the tests, each built once per configuration and shared by every
# target (their flags are the same), and for a library of many small files
# (kavrix_library(... UNITY)) one unit per folder of src/. (Not its tests:
# nearly every test file has its own "Row", "rows" and "candles".)
# Files of one folder then share their file-local names: a clash is an error
# ("redefinition of '{anonymous}::...'"); name the newer file in NO_UNITY_FILES
# (or rename the helper) to compile it on its own.
option(KAVRIX_PCH "Precompile the third-party headers most units include" ON)
option(KAVRIX_UNITY "Compile a UNITY library's folders one unit each" ON)

set(kavrix_pch_headers
  <algorithm> <array> <chrono> <cmath> <cstddef> <cstdint> <expected> <functional> <limits>
  <map> <memory> <optional> <span> <string> <string_view> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
if(KAVRIX_PCH)
  # The donors: targets with nothing but the precompiled header to build.
  add_library(kavrix_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch_donor.cpp)
  target_link_libraries(kavrix_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
  target_precompile_headers(kavrix_pch PRIVATE ${kavrix_pch_headers})
  if(KAVRIX_TESTS)
    add_library(kavrix_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch_donor.cpp)
    target_link_libraries(kavrix_test_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt GTest::gtest)
    target_precompile_headers(kavrix_test_pch PRIVATE ${kavrix_pch_headers} <gtest/gtest.h>)
  endif()
endif()

# Gives TARGET the shared precompiled header of DONOR (kavrix_pch or
# kavrix_test_pch), or with DONOR "own" one built with its own flags (for a
# target whose flags differ in a way the compiler checks: -pthread defines
# _REENTRANT); with UNITY, compiles SOURCES one unit per folder.
function(kavrix_compile_cheaply target donor unity)
  if(KAVRIX_PCH AND donor STREQUAL "own")
    target_precompile_headers(${target} PRIVATE ${kavrix_pch_headers})
  elseif(KAVRIX_PCH AND TARGET ${donor})
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
  if(KAVRIX_UNITY AND unity)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    foreach(src ${ARGN})
      get_filename_component(folder ${src} DIRECTORY)
      file(RELATIVE_PATH group ${CMAKE_CURRENT_SOURCE_DIR} ${folder})
      string(MAKE_C_IDENTIFIER "${group}" group)
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${group})
    endforeach()
  endif()
endfunction()

# One library per folder: sources in src/ (recursively; EXCLUDE names the ones
# built otherwise), headers in include/, tests in tests/*_test.cpp linked into
# one test program per library. Helpers that tests of other folders use too
# live in testing/ (include/ and src/) as the library <target>_testing, which
# the folder's own test program links.
#
# CTest labels: "unit" for tests that need nothing beyond the build, "python"
# for the ones that start the simulated expert advisor (test suites named
# *SimEa*), "chromium" for the page in a browser.
# Tests that read and write bundles or lines of tens of megabytes (filling the
# budget of unfinished lines reads over a gigabyte): a minute each in the
# sanitized build on an idle core, so they get a longer time-out. The bridge's
# take one lock, so two never fill a loaded machine's memory at once.
set(kavrix_large_line_tests
  "Bridge.ARegisteredPeerCannotStallOrStarveTheOthers:Bridge.AProxyClientIsToldOfARefusal:Bridge.UnfinishedLinesOfAllConnectionsShareOneBudget")
set(kavrix_large_bundle_tests
  "Refresher.ABundleTooLargeToReadBackIsNotStored:Refresher.ABundleServedNearTheCapIsStoredAndReadBack:BotCommands.ABundleStoredAboveTheServedCapStartsBots")

function(kavrix_library target)
  cmake_parse_arguments(ARG "UNITY;OWN_PCH" "" "DEPS;TEST_DEPS;EXCLUDE;NO_UNITY_FILES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    set(donor kavrix_pch)
    if(ARG_OWN_PCH)
      set(donor own)
    endif()
    kavrix_compile_cheaply(${target} ${donor} "${ARG_UNITY}" ${srcs})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  foreach(file ${ARG_NO_UNITY_FILES})
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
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
    kavrix_compile_cheaply(${target}_testing kavrix_test_pch "" ${helpers})
    list(PREPEND test_deps ${target}_testing)
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    add_executable(${target}_tests ${tests})
    target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${target}_tests PRIVATE ${target} ${test_deps} GTest::gtest_main GTest::gmock)
    target_compile_definitions(${target}_tests PRIVATE
      KAVRIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KAVRIX_BINARY_DIR="${PROJECT_BINARY_DIR}")
    kavrix_compile_cheaply(${target}_tests kavrix_test_pch "")
    gtest_discover_tests(${target}_tests
      TEST_FILTER "-*SimEa*:${kavrix_large_line_tests}:${kavrix_large_bundle_tests}" DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 LABELS unit)
    gtest_discover_tests(${target}_tests TEST_FILTER "${kavrix_large_line_tests}" DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 900 LABELS unit PROCESSORS 2 RESOURCE_LOCK large_lines)
    gtest_discover_tests(${target}_tests TEST_FILTER "${kavrix_large_bundle_tests}" DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 900 LABELS unit PROCESSORS 2)
    # Each beside a simulated expert advisor: two busy processes.
    gtest_discover_tests(${target}_tests TEST_FILTER "*SimEa*" DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 LABELS python PROCESSORS 2)
  endif()
endfunction()
