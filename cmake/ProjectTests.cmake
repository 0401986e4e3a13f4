# project_test(NAME name SOURCES ... [ALONE ...] LIBS ... LABELS ... [FIXTURES name...] [ONE_THREAD])
# One GoogleTest executable; its cases are listed to CTest when the tests
# run (not at build time), each carrying the given labels. FIXTURES names
# CTest fixtures the cases need (disk_images: the built disk images).
# ALONE lists sources compiled on their own, outside the batches below.
# ONE_THREAD: the code under test runs on the test's own thread only (parsers
# and validators over bytes in memory or an image), so the ThreadSanitizer
# tree, which has nothing to check there, leaves the program out.
include(GoogleTest)
find_package(GTest REQUIRED)

# unit_tests builds every program the "unit" label runs, and nothing else:
# the sanitizer trees build it alone (scripts/test). A unit test added with
# add_test adds its program here itself.
add_custom_target(unit_tests)

# Test files are compiled a few at a time as one unit: each of them parses
# the same gtest, gmock and project headers, which costs more than the tests
# themselves. A file whose file-local names clash with another's is listed in
# its program's ALONE sources instead.
option(UNITY_TESTS "Compile test programs' files in batches" ON)
set(UNITY_TESTS_BATCH 16 CACHE STRING "Test files per batch")

function(project_test)
  cmake_parse_arguments(T "ONE_THREAD" "NAME;TIMEOUT" "SOURCES;ALONE;LIBS;LABELS;FIXTURES" ${ARGN})
  if(T_ONE_THREAD AND SANITIZE STREQUAL "thread")
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES} ${T_ALONE})
  if(T_ALONE)
    set_source_files_properties(${T_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} test_support GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                        UNITY_BUILD ${UNITY_TESTS} UNITY_BUILD_BATCH_SIZE ${UNITY_TESTS_BATCH})
  if("unit" IN_LIST T_LABELS)
    add_dependencies(unit_tests ${T_NAME})
  endif()
  set(extra)
  if(T_FIXTURES)
    set(extra FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ${extra}
               ENVIRONMENT QT_QPA_PLATFORM=offscreen
               SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()

# subsystem_library(NAME name [QT] DEPS ...)
# One static library of every .cpp under the current folder (sub-folders
# included), so that adding a file needs no edit here.
function(subsystem_library)
  cmake_parse_arguments(L "" "NAME" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${L_NAME} STATIC ${sources})
    target_link_libraries(${L_NAME} PUBLIC ${L_DEPS})
  else()
    add_library(${L_NAME} INTERFACE)
    target_link_libraries(${L_NAME} INTERFACE ${L_DEPS})
  endif()
endfunction()
