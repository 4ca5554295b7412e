# One helper per kind of target, so that every target gets the same flags.

# Exact IEEE arithmetic is part of the output: no fused multiply-add, no fast-math.
# Source paths are reported relative to the project root in diagnostics.
function(quelmar_flags target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -ffp-contract=off -fno-fast-math
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
  if(QUELMAR_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# quelmar_library(name SOURCES... [LINK libs...]): a library with include/ public.
function(quelmar_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
  quelmar_flags(${name})
endfunction()

# quelmar_program(name SOURCE LINK libs...): an installed program.
function(quelmar_program name)
  cmake_parse_arguments(ARG "" "SOURCE" "LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCE})
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  quelmar_flags(${name})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# quelmar_test(name SOURCES... LINK libs...): a GoogleTest binary registered with CTest.
# The end-to-end tests find the programs through QUELMAR_BIN_<name> definitions.
function(quelmar_test name)
  if(NOT QUELMAR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK;PROGRAMS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing/include)
  foreach(program ${ARG_PROGRAMS})
    string(REPLACE "-" "_" macro ${program})
    target_compile_definitions(${name} PRIVATE QUELMAR_BIN_${macro}="$<TARGET_FILE:${program}>")
    add_dependencies(${name} ${program})
  endforeach()
  quelmar_flags(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
endfunction()

# quelmar_benchmark(name SOURCES... LINK libs...): a Google Benchmark binary; CTest runs it
# with a tiny budget so that it keeps building and running, never as a measurement.
function(quelmar_benchmark name)
  if(NOT QUELMAR_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing/include)
  quelmar_flags(${name})
  set_property(GLOBAL APPEND PROPERTY QUELMAR_BENCHMARKS ${name})
  if(QUELMAR_BUILD_TESTS)
    add_test(NAME ${name}.smoke COMMAND ${name} --benchmark_min_time=0.001)
  endif()
endfunction()
