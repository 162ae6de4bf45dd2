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
  set(sanitizers -fsanitize=fuzzer,address,undefined)
  set(binary ${CMAKE_BINARY_DIR}/tests/${name}_fuzzer)
  # One compilation per source, so that each object comes from the compiler
  # cache like the rest of the build; only the link runs every time.
  set(objects "")
  foreach(source ${fuzz_SOURCES})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    set(object ${CMAKE_BINARY_DIR}/fuzz/${name}/${relative}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${OVEX_COMPILER_LAUNCHER} ${OVEX_FUZZ_CXX} -std=c++2b -U__cpp_concepts
              -D__cpp_concepts=202002L -O1 -g ${sanitizers} ${OVEX_PATH_MAP} ${fuzz_FLAGS}
              ${fuzz_INCLUDES} -c ${source} -o ${object}
      DEPENDS ${source} ${headers}
      COMMENT "Compiling ${relative} for the ${name} fuzzer"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  add_custom_command(
    OUTPUT ${binary}
    COMMAND ${OVEX_FUZZ_CXX} ${sanitizers} ${objects} ${fuzz_LIBS} -o ${binary}
    DEPENDS ${objects}
    COMMENT "Linking the ${name} fuzzer"
    VERBATIM)
  add_custom_target(${name}_fuzzer ALL DEPENDS ${binary})
  add_test(NAME ${name}_fuzz COMMAND ${binary} -seed=1 ${fuzz_ARGS})
endfunction()
