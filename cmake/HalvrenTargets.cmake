# Helpers shared by the subsystem, test, benchmark and fuzz directories.
#
# halvren_subsystem(NAME DEPS...)
#   A library made of every .cpp/.c file in the calling directory and its
#   subfolders (class families live in subfolders named after them), with
#   src/ as its include root: static, or shared with HALVREN_SHARED_LIBS
#   (the test build, where some 50 programs link them). The dependency chain
#   platform <- node <- mesh <- render <- scene <- gui <- app is spelled out
#   by the DEPS each subsystem names.
#
# halvren_test_dir(SUBSYSTEM)
#   The *_test.cpp files in the calling directory and its subfolders (one
#   file per subject) make one GoogleTest program, SUBSYSTEM_tests, linked
#   with the subsystem and the test support library: a program per file
#   cost a link, a listing and a sanitizer start-up each, more than most
#   files' tests take. Files ending in _xvfb_test.cpp make a second one,
#   SUBSYSTEM_xvfb_tests, which runs under xvfb-run and carries the label
#   "xvfb"; every other test runs with SDL's offscreen video driver
#   (tests/test_environment.cpp, compiled once for each kind). The files of
#   one program keep their helpers in anonymous namespaces, since names
#   with linkage would be shared between them. CTest runs each program's
#   tests in one process and has an entry for every test that shows its
#   result from that run (tests/one_process.sh).
#
# halvren_test_alone(PROGRAM PATTERN REASON)
#   Leaves the tests of PROGRAM matching the gtest filter PATTERN out of
#   the one-process run: each runs in a process of its own.
#
# HALVREN_PROGRAM_OPTIONS (cache variable, default empty) adds compile
# options to the sources of the test, benchmark and fuzz programs, not to
# the libraries they exercise. The test build gives -O0: those sources are
# most of its compile time, and the code under test stays optimised.
#
# HALVREN_BENCH_OPTIONS (cache variable, default empty) adds compile options
# to the benchmarks' own sources after those. The test build only compiles
# and links the benchmarks, never runs them, so it gives
# "-fno-sanitize=all;-g0": instrumenting code that never runs there only
# costs compile time, while the libraries they link keep their sanitizers.
#
# halvren_test_paths(TARGET)
#   Adds tests/support/test_paths.cpp to TARGET, compiled with the source and
#   build locations. Only that file gets them, so that every other test
#   source compiles alike in every checkout and build folder and the
#   compiler cache serves it.
#
# halvren_bench(NAME SOURCES... [LIBS ...])
# halvren_fuzz(NAME SOURCE CORPUS_DIR [LIBS ...])

function(halvren_subsystem name)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # A subsystem without sources is a directory left behind or misplaced,
  # not a library to make up a file for.
  if(NOT _srcs)
    message(FATAL_ERROR "halvren_subsystem(${name}): no .cpp or .c file under ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(HALVREN_SHARED_LIBS)
    add_library(${name} SHARED ${_srcs})
  else()
    add_library(${name} STATIC ${_srcs})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  # The headers need C++20: a project that links the library (one that adds
  # this project as a subdirectory) compiles them in that mode too.
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# The start of a test, benchmark or fuzz program's link line. With shared
# subsystem libraries, the C++ library comes first: the libraries export
# the std:: template code they instantiate, and a program's references to
# it must not make an upper library (the GUI, the application) needed, or
# --as-needed would load it into a test that uses none of it.
function(halvren_program_link_start target)
  if(HALVREN_SHARED_LIBS)
    target_link_libraries(${target} PRIVATE stdc++)
  endif()
  target_compile_options(${target} PRIVATE ${HALVREN_PROGRAM_OPTIONS})
endfunction()

# The two builds of tests/test_environment.cpp (for a real X server and for
# SDL's offscreen driver), made once for all tests.
function(halvren_test_environments)
  # GoogleTest and the parts of the standard library that most tests
  # include, compiled once into a header every test program's source uses:
  # parsing them was about a third of a test source's compile time. (The
  # flags must match the test programs', so this target links what they
  # link.) Only headers from outside the project: one of our own here would
  # make every test source compile again whenever it changed.
  add_library(test_precompiled OBJECT ${PROJECT_SOURCE_DIR}/tests/precompiled_header.cpp)
  target_link_libraries(test_precompiled PRIVATE test_support GTest::gtest)
  target_compile_options(test_precompiled PRIVATE ${HALVREN_PROGRAM_OPTIONS})
  target_precompile_headers(test_precompiled PRIVATE
    <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib>
    <cstring> <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex> <optional>
    <random> <set> <sstream> <string> <thread> <unordered_map> <vector> <unistd.h>)
  add_library(test_results OBJECT ${PROJECT_SOURCE_DIR}/tests/one_process_results.cpp)
  target_link_libraries(test_results PRIVATE GTest::gtest)
  target_include_directories(test_results PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(test_results PRIVATE ${HALVREN_PROGRAM_OPTIONS})
  foreach(_kind display offscreen)
    add_library(test_environment_${_kind} OBJECT ${PROJECT_SOURCE_DIR}/tests/test_environment.cpp)
    target_include_directories(test_environment_${_kind} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  endforeach()
  target_compile_definitions(test_environment_offscreen PRIVATE HALVREN_TEST_OFFSCREEN=1)
endfunction()

function(halvren_test_dir subsystem)
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(_display_tests ${_tests})
  list(FILTER _display_tests INCLUDE REGEX "_xvfb_test\\.cpp$")
  list(FILTER _tests EXCLUDE REGEX "_xvfb_test\\.cpp$")
  set(_script ${PROJECT_SOURCE_DIR}/tests/one_process.sh)
  foreach(_kind offscreen display)
    if(_kind STREQUAL "offscreen")
      set(_exe ${subsystem}_tests)
      set(_srcs ${_tests})
    else()
      set(_exe ${subsystem}_xvfb_tests)
      set(_srcs ${_display_tests})
    endif()
    if(NOT _srcs)
      continue()
    endif()
    add_executable(${_exe} ${_srcs})
    halvren_program_link_start(${_exe})
    target_precompile_headers(${_exe} REUSE_FROM test_precompiled)
    target_link_libraries(${_exe} PRIVATE ${subsystem} test_support test_results
                          GTest::gtest GTest::gtest_main)
    # The environment (offscreen video, no message boxes) and the leak
    # suppressions go into each test from tests/test_environment.cpp.
    target_link_libraries(${_exe} PRIVATE test_environment_${_kind})
    if(_kind STREQUAL "display")
      # These need a real X server: CTest starts them under xvfb-run, one
      # at a time.
      set(_launcher xvfb-run -a)
      set(_properties LABELS xvfb RUN_SERIAL TRUE)
    else()
      set(_launcher)
      set(_properties)
    endif()
    # The program's tests run in one process (its own entry, named after
    # the program); each test's entry then shows that test's output and
    # outcome from the run, or runs the test alone when the run did not
    # get to it (tests/one_process.sh). Tests named by halvren_test_alone
    # are left out of the one-process run.
    set(_results ${CMAKE_BINARY_DIR}/test-results/${_exe})
    set(_alone $<TARGET_PROPERTY:${_exe},HALVREN_TEST_ALONE>)
    add_test(NAME ${_exe}
      COMMAND sh ${_script} run ${_results} ${_launcher} -- $<TARGET_FILE:${_exe}>
        "--gtest_filter=$<IF:$<BOOL:${_alone}>,-$<JOIN:${_alone},:>,*>")
    if(_properties)
      set_tests_properties(${_exe} PROPERTIES ${_properties})
    endif()
    # gtest_discover_tests starts each test's command, and its listing of
    # the tests, with the program's emulator. It lists them when the
    # program is linked, in parallel with the rest of the build, rather
    # than one program after another when CTest starts.
    set(_show sh ${_script} show ${_results} ${_launcher} --)
    set_target_properties(${_exe} PROPERTIES CROSSCOMPILING_EMULATOR "${_show}")
    # Parameterised tests keep their index in the entry's name (".../0"),
    # not the printed bytes of the parameter, which hold addresses and so
    # would change from one build to the next. Listing a sanitizer program's
    # tests takes a moment alone but many seconds on a machine busy with
    # the rest of the build: CMake's default of 5 s failed whole builds.
    gtest_discover_tests(${_exe}
      DISCOVERY_MODE POST_BUILD
      DISCOVERY_TIMEOUT 300
      TEST_PREFIX "${subsystem}."
      NO_PRETTY_VALUES
      PROPERTIES DEPENDS ${_exe} ${_properties})
  endforeach()
endfunction()

# halvren_test_alone(PROGRAM PATTERN REASON)
#   The tests of PROGRAM that match the gtest filter PATTERN ("Suite.*",
#   "*" for all) each run in a process of their own; REASON says why.
function(halvren_test_alone program pattern reason)
  set_property(TARGET ${program} APPEND PROPERTY HALVREN_TEST_ALONE ${pattern})
endfunction()

function(halvren_test_paths target)
  set(_file ${PROJECT_SOURCE_DIR}/tests/support/test_paths.cpp)
  target_sources(${target} PRIVATE ${_file})
  # The skin-drawing tool is built with the tools or the tests; a fuzz-only
  # build (the GUI harness of the fuzz targets) has none and no test asks
  # for it, so its path is empty there.
  if(TARGET make_gadgets)
    set(_make_gadgets $<TARGET_FILE:make_gadgets>)
  else()
    set(_make_gadgets "")
  endif()
  set_source_files_properties(${_file} PROPERTIES COMPILE_DEFINITIONS
    "HALVREN_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\";HALVREN_BUILD_DIR=\"${PROJECT_BINARY_DIR}\";HALVREN_PROGRAM=\"$<TARGET_FILE:halvren>\";HALVREN_MAKE_GADGETS=\"${_make_gadgets}\"")
endfunction()

function(halvren_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  halvren_program_link_start(${name})
  target_compile_options(${name} PRIVATE ${HALVREN_BENCH_OPTIONS})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# A fuzz target is a file defining LLVMFuzzerTestOneInput. Under clang it
# becomes a libFuzzer binary (unless HALVREN_LIBFUZZER is off); otherwise
# it is linked with a small runner that feeds every file of its seed corpus
# once, and CTest runs that, so CI exercises the target under the
# sanitizers.
function(halvren_fuzz name source corpus)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  if(HALVREN_LIBFUZZER AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${source})
    halvren_program_link_start(${name})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    if(HALVREN_BUILD_TESTS)
      add_test(NAME fuzz.${name} COMMAND ${name} -runs=0 ${corpus})
    endif()
  else()
    add_executable(${name} ${source} ${PROJECT_SOURCE_DIR}/fuzz/corpus_runner.cpp)
    halvren_program_link_start(${name})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    if(HALVREN_BUILD_TESTS)
      add_test(NAME fuzz.${name} COMMAND ${name} ${corpus})
    endif()
  endif()
endfunction()
