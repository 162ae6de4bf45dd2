# Suites of node's test runner. One call registers one ctest suite that runs
# node --test over FILES (paths beside the calling CMakeLists.txt), from the
# source tree, with the built programs' paths in its environment:
# OVEX_BROWSER, and OVEX_DB and OVEX_DB_BINARY for the database server.
#
#   ovex_add_node_test(<name> FILES <file>... [CHROMIUM | PROGRAM] [DATABASE]
#                      [TIMEOUT <seconds>] [ARGS <node arg>...]
#                      [WORKING_DIRECTORY <dir>] [ENVIRONMENT <NAME=value>...])
#
#   CHROMIUM  the files drive pages in headless Chromium; skipped where no
#             Chromium is installed.
#   PROGRAM   the files drive the real ovex-browser under the test display
#             through WebKitWebDriver; skipped where the program is not built.
#   DATABASE  the files start the real ovex-db; skipped where it is not built.
#   TIMEOUT   only ends a hung run, so it is sized for a loaded two-core
#             machine: 1800 s for suites that drive a browser, 600 s for the
#             others. A single test that runs ten minutes has hung and fails
#             on its own, so the rest of the suite still reports.
find_program(OVEX_NODE_EXECUTABLE NAMES node nodejs)
find_program(OVEX_CHROMIUM chromium PATHS /usr/bin NO_DEFAULT_PATH)

function(ovex_add_node_test name)
  cmake_parse_arguments(T "CHROMIUM;PROGRAM;DATABASE" "TIMEOUT;WORKING_DIRECTORY"
                        "FILES;ARGS;ENVIRONMENT" ${ARGN})
  if(NOT OVEX_NODE_EXECUTABLE)
    return()
  endif()
  if((T_CHROMIUM AND NOT OVEX_CHROMIUM) OR (T_PROGRAM AND NOT TARGET ovex-browser)
     OR (T_DATABASE AND NOT TARGET ovex-db))
    return()
  endif()
  if(NOT T_TIMEOUT)
    if(T_CHROMIUM OR T_PROGRAM)
      set(T_TIMEOUT 1800)
    else()
      set(T_TIMEOUT 600)
    endif()
  endif()
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  endif()
  list(TRANSFORM T_FILES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_test(NAME ${name}
    COMMAND ${OVEX_NODE_EXECUTABLE} --test --test-timeout=600000 ${T_ARGS} ${T_FILES}
    WORKING_DIRECTORY ${T_WORKING_DIRECTORY})

  set(environment ${T_ENVIRONMENT})
  if(TARGET ovex-browser)
    list(APPEND environment "OVEX_BROWSER=$<TARGET_FILE:ovex-browser>")
  endif()
  if(TARGET ovex-db)
    list(APPEND environment "OVEX_DB=$<TARGET_FILE:ovex-db>" "OVEX_DB_BINARY=$<TARGET_FILE:ovex-db>")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${T_TIMEOUT})

  if(T_PROGRAM)
    set_tests_properties(${name} PROPERTIES LABELS display
      # Each run of the program starts its database server on 127.0.0.1:8090,
      # and its windows are screenshotted on the shared display.
      RESOURCE_LOCK "ovex_db_port;test_display"
      # The program shares the machine with Chromium suites; WebKit gives up
      # on a page that stays busy for seconds, so keep some cores free for it.
      PROCESSORS 4)
  elseif(T_CHROMIUM)
    # Several processors each, so only a few browsers run at once.
    set_tests_properties(${name} PROPERTIES PROCESSORS 3)
  endif()
endfunction()
