# Fuzz targets need clang's libFuzzer. Each builds its sources again with clang,
# outside the g++ build, and a short fixed run of it is a test. Clang before 19
# does not announce the concepts level that libstdc++'s <expected> checks for
# although it implements what that header uses, so the macro is set by hand.
#
# ovex_add_fuzz_test(NAME SOURCES files... HEADERS globs... INCLUDES dirs...
#                    LIBS -lfoo... FLAGS extra compile flags... ARGS run arguments...)
# builds tests/NAME_fuzzer (NAME "oxmip_receive" gives oxmip_receive_fuzzer)
# and registers the test NAME_fuzz. A fixed seed and run count keep the run
# short and repeatable; its limits turn a hang or a runaway allocation into a
# failure.
find_program(OVEX_FUZZ_CXX NAMES clang++-19 clang++-18 clang++-17 clang++-16)

function(ovex_add_fuzz_test name)
  cmake_parse_arguments(PARSE_ARGV 1 fuzz "" "" "SOURCES;HEADERS;INCLUDES;LIBS;FLAGS;ARGS")
  if(NOT OVEX_FUZZ_CXX)
    message(STATUS "No clang++ 16 or later: the ${name} fuzz target is not built")
    return()
  endif()
  file(GLOB headers ${fuzz_HEADERS})
  list(TRANSFORM fuzz_INCLUDES PREPEND -I)
  set(binary ${CMAKE_BINARY_DIR}/tests/${name}_fuzzer)
  add_custom_command(
    OUTPUT ${binary}
    COMMAND ${OVEX_FUZZ_CXX} -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L
            -O1 -g -fsanitize=fuzzer,address,undefined ${fuzz_FLAGS}
            ${fuzz_INCLUDES} ${fuzz_SOURCES} ${fuzz_LIBS} -o ${binary}
    DEPENDS ${fuzz_SOURCES} ${headers}
    COMMENT "Building the ${name} fuzzer with ${OVEX_FUZZ_CXX}"
    VERBATIM)
  add_custom_target(${name}_fuzzer ALL DEPENDS ${binary})
  add_test(NAME ${name}_fuzz COMMAND ${binary} -seed=1 ${fuzz_ARGS})
endfunction()
