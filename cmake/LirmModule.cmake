# One static library per source folder, so a folder builds (and its tests run)
# without the folders it does not depend on.
# Warnings are errors only where asked for (LIRM_WERROR, which the Makefile turns on):
# another compiler or build type may warn where ours does not, and that must not stop
# a packager's build.
set(LIRM_WARNINGS -Wall -Wextra)
if(LIRM_WERROR)
  list(APPEND LIRM_WARNINGS -Werror)
endif()
# -Wrestrict gives false positives on std::string concatenation in GCC 12 release builds.
list(APPEND LIRM_WARNINGS -Wno-restrict)
if(LIRM_SANITIZE)
  # Sanitizer instrumentation makes GCC 12 report maybe-uninitialized inside the standard library.
  list(APPEND LIRM_WARNINGS -Wno-maybe-uninitialized)
endif()

# lirm_module(<target> <folder> [DEPS <targets>...])
function(lirm_module target folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_compile_options(${target} PRIVATE ${LIRM_WARNINGS})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# lirm_test(<name> <folder> [OWN_KEYRING] [DEPS <targets>...]): every *.cpp under the
# folder becomes one GoogleTest executable; CTest lists each test case. With
# OWN_KEYRING each case runs in a private keyring of its own (scripts/with-keyring,
# a new one even inside another): cases that count the keyring's messages or lock
# its collections must not see what tests running beside them do.
function(lirm_test name folder)
  cmake_parse_arguments(ARG "OWN_KEYRING" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${LIRM_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} LirmTestSupport GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_OWN_KEYRING)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "env;-u;LIRM_KEYRING_SESSION;${CMAKE_SOURCE_DIR}/scripts/with-keyring")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
