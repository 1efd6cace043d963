# Project-wide compile settings and the helpers every folder uses to declare its targets.

add_library(nimbrel_options INTERFACE)
target_compile_options(nimbrel_options INTERFACE
  -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough -Wformat=2 -Wundef
  -Wno-missing-field-initializers)
# RelWithDebInfo keeps asserts (it drops NDEBUG below) because the checks are cheap and a broken
# contract must fail loudly in tests; the "main thread only" checks hold in every build type.
string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
string(REPLACE "-DNDEBUG" "" CMAKE_C_FLAGS_RELWITHDEBINFO "${CMAKE_C_FLAGS_RELWITHDEBINFO}")

# NIMBREL_SANITIZE: ON (or "address") builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# "thread" with ThreadSanitizer.
if(NIMBREL_SANITIZE STREQUAL "thread")
  target_compile_options(nimbrel_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(nimbrel_options INTERFACE -fsanitize=thread)
elseif(NIMBREL_SANITIZE)
  target_compile_options(nimbrel_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(nimbrel_options INTERFACE -fsanitize=address,undefined)
endif()

# The fuzz build (clang only) instruments everything for libFuzzer, ASan and UBSan; the fuzz targets
# themselves link libFuzzer's driver (nimbrel_fuzz_target below).
if(NIMBREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "NIMBREL_FUZZ needs clang (CXX=clang++)")
  endif()
  target_compile_options(nimbrel_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(nimbrel_options INTERFACE -fsanitize=address,undefined)
endif()

# Unity builds: each target's sources compile in batches, so the heavy headers every file includes
# (the standard library, GLM, the JSON reader, GoogleTest) are parsed and instantiated once a batch
# rather than once a file. This more than halves the build's CPU time. Names at file scope must
# therefore be unique within a target, also inside anonymous namespaces. GCC reads an included source
# as a header and would warn of every anonymous type used in a named one.
option(NIMBREL_UNITY "Compile each target's sources in batches (unity build)" ON)
if(NIMBREL_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
  target_compile_options(nimbrel_options INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

find_package(Threads REQUIRED)

# nimbrel_library(<name> SOURCES ... [DEPS ...])
# One static library per layer or subsystem folder; its headers are included as "<folder>/<Type>.hpp"
# relative to src/.
function(nimbrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC nimbrel_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# Options shared by nimbrel_test and nimbrel_benchmark:
#   DEFINITIONS <NAME=value>...  compile definitions of the executable
#   SAMPLE_DATA                  the executable reads the generated sample data root: it is built first
#                                and its app folder reaches the code as NIMBREL_SAMPLE_APP
#   TEST_SHADERS                 the GPU layer's test shader folder reaches the code as NIMBREL_TEST_SHADERS
#   DEPENDS <target>...          other targets built before the executable (for example the program)
function(nimbrel_test_executable name)
  cmake_parse_arguments(ARG "SAMPLE_DATA;TEST_SHADERS" "" "SOURCES;DEPS;DEFINITIONS;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE nimbrel_options ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  if(ARG_SAMPLE_DATA)
    add_dependencies(${name} nimbrel_sample_data)
    target_compile_definitions(${name} PRIVATE NIMBREL_SAMPLE_APP="${NIMBREL_SAMPLE_APP}")
  endif()
  if(ARG_TEST_SHADERS)
    target_compile_definitions(${name} PRIVATE NIMBREL_TEST_SHADERS="${PROJECT_SOURCE_DIR}/tests/platform/gpu/shaders")
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
endfunction()

# nimbrel_test(<name> SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s] [shared options above])
# A GoogleTest executable registered with CTest. Every test runs in the plain build. The sanitizer builds
# are there to find memory and thread faults, so they build and run only the tests that exercise memory,
# decoders, threads and the GPU layer, and leave the frames and tours of whole worlds and the program's
# own runs to the plain build: label "sanitize" marks the tests of the ASan/UBSan build, "thread" those
# of the ThreadSanitizer build; a sanitized build declares no other test. Label "gpu" marks tests that
# need an OpenGL context (llvmpipe on machines without a GPU): each runs with llvmpipe held to two
# threads, so that `ctest -j` on a busy machine gives every test its share.
# Tests see their own XDG folders inside the build tree, so that nothing they persist reaches the user's.
# They run with the GPU layer's strict mode: a misuse the layer would log once aborts the test instead.
# A software renderer keeps the full device class under the automatic rule in tests (the class of a
# capable GPU, which the tests were written for); tests of the low-end class pin it.
# Without NIMBREL_TESTS (the fuzz build) it declares nothing.
function(nimbrel_test name)
  if(NOT NIMBREL_TESTS)
    return()
  endif()
  # Every keyword is named here so that one list (LABELS) never swallows the next keyword.
  cmake_parse_arguments(ARG "SAMPLE_DATA;TEST_SHADERS" "TIMEOUT" "SOURCES;DEPS;DEFINITIONS;DEPENDS;LABELS" ${ARGN})
  if(NIMBREL_SANITIZE STREQUAL "thread")
    if(NOT "thread" IN_LIST ARG_LABELS)
      return()
    endif()
  elseif(NIMBREL_SANITIZE AND NOT "sanitize" IN_LIST ARG_LABELS)
    return()
  endif()
  set(forward SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} DEFINITIONS ${ARG_DEFINITIONS} DEPENDS ${ARG_DEPENDS})
  if(ARG_SAMPLE_DATA)
    list(APPEND forward SAMPLE_DATA)
  endif()
  if(ARG_TEST_SHADERS)
    list(APPEND forward TEST_SHADERS)
  endif()
  nimbrel_test_executable(${name} ${forward})
  # A test on the GPU runs in strict mode also when its binary is run by hand, and its process ends
  # through _exit (tests/support/gpu/TestMain.cpp).
  if("gpu" IN_LIST ARG_LABELS)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/gpu/StrictMode.cpp
                                   ${PROJECT_SOURCE_DIR}/tests/support/gpu/TestMain.cpp)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  endif()
  # The tests' own code is optimised for debugging: it checks the program's code, whose optimisation is
  # the build type's, and GoogleTest's templates at -O2 made up most of the build's time.
  target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # The limit only bounds a hang: a sanitized test runs several times slower and gets three times as
  # long, so that a slow but sound run on a busy machine is not taken for one.
  if(NIMBREL_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # The discovered tests' properties pass through a list that splits a list value (CMake 3.25 keeps only
  # the first variable of ENVIRONMENT and the first label), so the environment and the labels are set
  # by a script that ctest reads after the discovery.
  set(environment "NIMBREL_RESOURCE_DIR=${NIMBREL_RESOURCE_DIR};NIMBREL_BUILD_DIR=${CMAKE_BINARY_DIR}"
      "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/config;XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-home/cache"
      "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/data" "MESA_SHADER_CACHE_DIR=${NIMBREL_TEST_SHADER_CACHE}"
      "NIMBREL_STRICT_GPU=1" "NIMBREL_TESTS_KEEP_FULL_CLASS=1")
  # The driver gives up its cache (and compiles every shader anew) when the folder's parent is missing.
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/test-home/config" "${CMAKE_BINARY_DIR}/test-home/cache"
       "${CMAKE_BINARY_DIR}/test-home/data" "${NIMBREL_TEST_SHADER_CACHE}")
  if("gpu" IN_LIST ARG_LABELS)
    list(APPEND environment "LP_NUM_THREADS=2")
  endif()
  # A test that runs the whole program on the sample data keeps the driver's two threads, the worker
  # pool and the main thread busy at once: ctest counts it as two processors, so that `ctest -j` does
  # not start more of them than the machine can run before their deadlines.
  set(processors 1)
  if(ARG_SAMPLE_DATA AND "gpu" IN_LIST ARG_LABELS)
    set(processors 2)
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(WRITE "${script}"
       "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${environment}\" LABELS \"${ARG_LABELS}\" PROCESSORS ${processors})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  if("sanitize" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY NIMBREL_SANITIZE_TESTS ${name})
  endif()
  if("thread" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY NIMBREL_THREAD_TESTS ${name})
  endif()
endfunction()

# nimbrel_benchmark(<name> SOURCES ... DEPS ... [shared options above])
function(nimbrel_benchmark name)
  if(NOT NIMBREL_BENCHMARKS OR NOT NIMBREL_TESTS)
    return()
  endif()
  nimbrel_test_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY NIMBREL_BENCHMARKS ${name})
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt, in the order given
# first and then alphabetically, so that new subsystem folders join the build without editing this file.
function(nimbrel_add_subfolders)
  set(done "")
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
      list(APPEND done ${dir})
    endif()
  endforeach()
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(dir ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt
       AND NOT dir IN_LIST done)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# nimbrel_fuzz_target(<name> SOURCES ... DEPS ... [SEED_DIR <folder> SEED_NAMES <pattern>...] [DICT <file>])
# A libFuzzer target, built only with NIMBREL_FUZZ into <build>/fuzz/. tools/run-fuzzers.sh runs each
# one briefly, starting from the files under SEED_DIR whose names match SEED_NAMES and with the
# dictionary DICT, both written beside the target as <name>.seeds and <name>.dict.
function(nimbrel_fuzz_target name)
  if(NOT NIMBREL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SEED_DIR;DICT" "SOURCES;DEPS;SEED_NAMES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE nimbrel_options ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(ARG_SEED_DIR)
    list(JOIN ARG_SEED_NAMES "\n" names)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.seeds "${ARG_SEED_DIR}\n${names}\n")
  endif()
  if(ARG_DICT)
    configure_file(${ARG_DICT} ${CMAKE_BINARY_DIR}/fuzz/${name}.dict COPYONLY)
  endif()
  set_property(GLOBAL APPEND PROPERTY NIMBREL_FUZZ_TARGETS ${name})
endfunction()
