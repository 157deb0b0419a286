# Helpers shared by every folder's CMakeLists.txt.

# zk_library(<name> [DEPS <targets...>])
# Makes the static library zk_<name> from every *.cpp/*.h of the calling folder
# (not recursive; main.cpp is left out: programs are made with add_executable).
function(zk_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  set(_cpp ${_src})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  if(_cpp)
    add_library(zk_${name} STATIC ${_src})
    target_include_directories(zk_${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(zk_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(zk_${name} INTERFACE)
    target_include_directories(zk_${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(zk_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zk_test_folder(<label> LIBS <targets...>)
# One GoogleTest program test_<label> from tests/<label>/*.cpp; every test carries
# the CTest label <label> and runs with the offscreen Qt platform.
function(zk_test_folder label)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _src)
    return()
  endif()
  string(REPLACE "/" "_" _name "${label}")
  add_executable(test_${_name} ${_src})
  target_link_libraries(test_${_name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_${_name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_${_name} PRIVATE
    ZK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    ZK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZK_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  gtest_discover_tests(test_${_name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    PROPERTIES LABELS ${label} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# zk_fuzz_target(<name> SOURCE <file> LIBS <targets...> CORPUS <dir>)
# Always builds <name>_replay, which runs every file of the corpus through
# LLVMFuzzerTestOneInput as an ordinary CTest test (label "fuzz"); with ZK_FUZZ
# and clang it also builds the libFuzzer program <name>.
function(zk_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  add_executable(${name}_replay ${ARG_SOURCE} ${CMAKE_SOURCE_DIR}/tests/fuzz_replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
  target_include_directories(${name}_replay PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  if(ZK_BUILD_TESTS)
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${ARG_CORPUS})
    set_tests_properties(${name}_corpus PROPERTIES LABELS fuzz ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  if(ZK_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${ARG_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  endif()
endfunction()

# zk_bench(<name> LIBS <targets...>): bench/<name>.cpp as a Google Benchmark
# program; CTest runs it briefly as a smoke test (label "bench").
function(zk_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(ZK_BUILD_TESTS)
    add_test(NAME ${name}_smoke COMMAND ${name} --benchmark_min_time=0.001)
    set_tests_properties(${name}_smoke PROPERTIES LABELS bench ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endif()
endfunction()

# Resource folders are copied beside the programs so a build tree is a working install.
# resources/tools holds the scripts that make resources; it is not shipped.
function(zk_copy_resources)
  file(GLOB _items CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/resources/*)
  set(_cmds COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  foreach(_item IN LISTS _items)
    get_filename_component(_n ${_item} NAME)
    if(_n STREQUAL "tools")
      continue()
    endif()
    if(IS_DIRECTORY ${_item})
      list(APPEND _cmds COMMAND ${CMAKE_COMMAND} -E copy_directory ${_item} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${_n})
    else()
      list(APPEND _cmds COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_item} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${_n})
    endif()
  endforeach()
  add_custom_target(zk_resources ALL ${_cmds} COMMENT "Copying resources beside the programs")
endfunction()

# zk_replay_numerics(<targets...>)
# Every client replays every stroke and must reach the same bits, whatever
# compiler, flags or processor built it. On the targets of the replay path:
# no contraction of a*b+c into fused multiply-adds and no fast-math, set in the
# targets' own options so that flags from outside (a packager's CXXFLAGS) cannot
# undo them; no straight-line (SLP) vectoriser, which GCC 12 lets fuse
# {x*c - y*s, x*s + y*c} into vfmaddsub even with contraction off; and SSE2
# arithmetic on 32-bit x86 (x87's wider registers round differently).
function(zk_replay_numerics)
  foreach(t IN LISTS ARGN)
    target_compile_options(${t} PRIVATE -ffp-contract=off -fno-fast-math -fno-unsafe-math-optimizations)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${t} PRIVATE -fno-tree-slp-vectorize)
    elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      target_compile_options(${t} PRIVATE -fno-slp-vectorize)
    endif()
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|X86)$" OR
       (CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4))
      target_compile_options(${t} PRIVATE -msse2 -mfpmath=sse)
    endif()
  endforeach()
endfunction()
