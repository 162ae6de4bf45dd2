# Turns every page of PAGES_DIR into a constant of one C++ source file, so the
# built-in pages are HTML files in the tree and fixed texts in the program.
# A line "@@style:NAME@@" is replaced by PAGES_DIR/styles/NAME.css: each family
# of pages shares one look, while every page stays a self-contained document.
# With BUILDER_PAGE set, the app builder page is written there as well.
file(GLOB pages RELATIVE ${PAGES_DIR} ${PAGES_DIR}/*.html)
list(SORT pages)
set(header "#pragma once\n\n#include <string_view>\n\nnamespace ovex::protocol::embedded {\n\n")
set(source "#include \"protocol/embedded_pages.h\"\n\nnamespace ovex::protocol::embedded {\n\n")
foreach(page ${pages})
  string(REGEX REPLACE "\\.html$" "" name ${page})
  file(READ ${PAGES_DIR}/${page} text)
  string(REGEX MATCHALL "@@style:[a-z_]+@@" includes "${text}")
  list(REMOVE_DUPLICATES includes)
  foreach(include ${includes})
    string(REGEX REPLACE "@@style:([a-z_]+)@@" "\\1" style "${include}")
    file(READ ${PAGES_DIR}/styles/${style}.css css)
    string(REGEX REPLACE "\n$" "" css "${css}")
    string(REPLACE "${include}" "${css}" text "${text}")
  endforeach()
  string(FIND "${text}" ")ovexpage\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${page} holds the raw-string delimiter")
  endif()
  # The app builder page is also the program's own internal://builder page,
  # main.html, which that scheme reads from disk.
  if(name STREQUAL "zapp_builder" AND DEFINED BUILDER_PAGE)
    file(WRITE ${OUTPUT_DIR}/builder_page.html.tmp "${text}")
    file(COPY_FILE ${OUTPUT_DIR}/builder_page.html.tmp ${BUILDER_PAGE} ONLY_IF_DIFFERENT)
  endif()
  string(APPEND header "extern const std::string_view ${name};\n")
  string(APPEND source "const std::string_view ${name} = R\"ovexpage(${text})ovexpage\";\n\n")
endforeach()
string(APPEND header "\n}  // namespace ovex::protocol::embedded\n")
string(APPEND source "}  // namespace ovex::protocol::embedded\n")
file(WRITE ${OUTPUT_DIR}/protocol/embedded_pages.h.tmp "${header}")
file(WRITE ${OUTPUT_DIR}/embedded_pages.cpp.tmp "${source}")
file(COPY_FILE ${OUTPUT_DIR}/protocol/embedded_pages.h.tmp ${OUTPUT_DIR}/protocol/embedded_pages.h ONLY_IF_DIFFERENT)
file(COPY_FILE ${OUTPUT_DIR}/embedded_pages.cpp.tmp ${OUTPUT_DIR}/embedded_pages.cpp ONLY_IF_DIFFERENT)
