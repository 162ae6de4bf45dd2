cmake_minimum_required(VERSION 3.25)
# Compiles the dropped-result probe as a test: cmake -DCOMPILER=<c++>
# -DFLAGS=<response file> -DSOURCE=<probe> [-DDROP=ON] -P this file.
# Without DROP the probe reads every result and must compile. With DROP it
# drops every one of them and must fail once for each of its cases, each time
# on the dropped result and on nothing else (a probe broken some other way
# proves nothing).
set(ENV{LC_ALL} C)
set(command ${COMPILER} @${FLAGS} -fsyntax-only)
if(DROP)
  list(APPEND command "-DOVEX_DROP=\"*\"")
endif()
execute_process(COMMAND ${command} ${SOURCE} RESULT_VARIABLE status ERROR_VARIABLE err
                OUTPUT_QUIET)
if(NOT DROP)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the probe that reads every result does not compile:\n${err}")
  endif()
  return()
endif()

file(STRINGS ${SOURCE} lines REGEX "read_or_drop<\"[^\"]+\">")
set(cases "")
foreach(line ${lines})
  string(REGEX MATCH "read_or_drop<\"([^\"]+)\">" _ "${line}")
  list(APPEND cases "${CMAKE_MATCH_1}")
endforeach()

# Each error follows the note that names the case being instantiated.
string(REPLACE ";" "," err_text "${err}")
string(REPLACE "\n" ";" err_lines "${err_text}")
set(current "")
set(refused "")
set(other "")
foreach(line ${err_lines})
  if(line MATCHES "In instantiation of .*name = CaseName<[0-9]+>{\"([^\"]+)\"}")
    set(current "${CMAKE_MATCH_1}")
  elseif(line MATCHES "error: ")
    if(line MATCHES "declared with attribute 'nodiscard' \\[-Werror=unused-result\\]" AND current)
      list(APPEND refused "${current}")
    else()
      list(APPEND other "${line}")
    endif()
    set(current "")
  endif()
endforeach()

set(dropped_silently "")
foreach(case ${cases})
  if(NOT case IN_LIST refused)
    list(APPEND dropped_silently "${case}")
  endif()
endforeach()
if(status EQUAL 0 OR dropped_silently OR other OR NOT cases)
  message(FATAL_ERROR "dropped without an error: ${dropped_silently}\n"
                      "other errors: ${other}\ncases read: ${cases}\n${err}")
endif()
