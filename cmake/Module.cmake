# One static library per module folder; its unit tests live in tests/ beside it and
# build into one executable that CTest runs test by test (so tests run in parallel).
#
#   vo_module(<target> [DEPS <targets and libraries>...] [TEST_DEPS <extra libs for tests>...])
#
# With VO_LINK_CHECKS on, each library is also linked whole into a small program with only its
# DEPS (target <target>_link_check): anything it needs from a module above fails that link.
#
# Sources are every *.cpp of the folder; adding a file needs no edit here. With VO_FUZZ on,
# every fuzz/<name>_fuzz.cpp beside the module becomes a libFuzzer binary fuzz_<name>.
#
# With VO_UNITY_BUILD on, the library and its test programs compile their files in batches of
# VO_UNITY_BATCH_SIZE (one compiler run parses the headers a batch shares once), so names at
# file scope - statics, anonymous namespaces, using-directives - meet the other files of a
# batch and must not clash. A file that cannot join says why beside its
# SKIP_UNITY_BUILD_INCLUSION in the module's CMakeLists.txt. The test programs join with
# VO_UNITY_TESTS (on by default): a helper that two test files of a program share lives once in
# the module's test header or in testsupport/, and file-local helpers that differ are named apart.
function(_vo_unity target)
  if(VO_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VO_UNITY_BATCH_SIZE})
  endif()
endfunction()

function(vo_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    # A module whose first sources have not landed yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  _vo_unity(${name})
  if(VO_LINK_CHECKS)
    # Proves the module complete on its own rung of the ladder: every object of the library,
    # taken whole, must link against the modules it names and nothing above them.
    add_executable(${name}_link_check ${PROJECT_SOURCE_DIR}/cmake/LinkCheck.cpp)
    target_link_libraries(${name}_link_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
  endif()
  if(VO_FUZZ AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
    file(GLOB fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
    foreach(f ${fuzz_srcs})
      get_filename_component(fname ${f} NAME_WE)
      string(REGEX REPLACE "_fuzz$" "" fname ${fname})
      add_executable(fuzz_${fname} ${f})
      target_link_libraries(fuzz_${fname} PRIVATE ${name})
      target_compile_options(fuzz_${fname} PRIVATE -fsanitize=fuzzer)
      target_link_options(fuzz_${fname} PRIVATE -fsanitize=fuzzer)
    endforeach()
  endif()
  if(VO_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    # Tests that need an outside program (openssl, python3, a server) live in *_interop_test.cpp
    # files; they build into a second executable labelled "interop", which the sanitizer run skips.
    file(GLOB all_tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    set(unit_srcs)
    set(interop_srcs)
    foreach(f ${all_tsrcs})
      if(f MATCHES "_interop_test\\.cpp$")
        list(APPEND interop_srcs ${f})
      else()
        list(APPEND unit_srcs ${f})
      endif()
    endforeach()
    _vo_test_exe(${name}_tests "${unit_srcs}" "${name}" ${name} ${M_TEST_DEPS})
    if(VO_INTEROP_TESTS)
      _vo_test_exe(${name}_interop_tests "${interop_srcs}" "interop" ${name} ${M_TEST_DEPS})
    endif()
  endif()
endfunction()

# Test code is built without optimisation: it is test-framework macros and checks whose
# optimisation costs more build time than it saves at run time (the code under test keeps
# its own flags).
set(VO_TEST_COMPILE_OPTIONS -O0)
set(VO_TEST_PCH_MIN_FILES 12)

function(_vo_test_exe exe srcs labels)
  if(NOT srcs)
    return()
  endif()
  add_executable(${exe} ${srcs})
  target_link_libraries(${exe} PRIVATE ${ARGN} vo_testsupport GTest::gmock GTest::gtest_main)
  target_compile_options(${exe} PRIVATE ${VO_TEST_COMPILE_OPTIONS})
  if(VO_UNITY_TESTS)
    _vo_unity(${exe})
    # GCC warns of a class whose base lives in an anonymous namespace of an included file, as a
    # header's would be shared by translation units. In a batch every test file is included, so
    # each TEST of a fixture kept in its file's anonymous namespace is reported; but a batch is
    # one translation unit, and shares nothing.
    if(VO_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${exe} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  # Every test file includes the test framework. Precompiling it costs about what parsing it in
  # nine files does, so only programs of VO_TEST_PCH_MIN_FILES files or more parse it once.
  list(LENGTH srcs count)
  if(count GREATER_EQUAL VO_TEST_PCH_MIN_FILES)
    target_precompile_headers(${exe} PRIVATE <gtest/gtest.h>)
  endif()
  target_compile_definitions(${exe} PRIVATE
    VO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    VO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(VO_TESTS_PER_PROGRAM)
    # Every test still runs, in one process per program: where starting a process is dear (the
    # sanitizer build's start-up and leak check cost a third of a second each), thousands of
    # one-test processes cost more than the tests.
    add_test(NAME ${exe} COMMAND ${exe} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${exe} PROPERTIES LABELS "${labels}")
  else()
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${labels}")
  endif()
endfunction()
