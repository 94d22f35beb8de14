# The UI document as the program serves it, embedded as a GResource bundle
# (the program serves it from memory, never from the source tree).
#
# Bundled (the default): esbuild joins every module into one script (app.js)
# and every style sheet into one (app.css), each with its source map; the
# document links only those two. Unbundled (-DVANTLAP_UI_BUNDLE=OFF): every
# file of ui/ is served as it is, the modules fetched one by one.
#
# Both forms carry the page-level module loader (page-modules.js.in), built
# from whatever ui/**/*.js holds at build time, so new modules need no list.
# Defines VANTLAP_GRESOURCE_C.
option(VANTLAP_UI_BUNDLE "Serve the UI document as one bundled script and style sheet" ON)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(ui_src ${CMAKE_SOURCE_DIR}/ui)
set(ui_gen ${CMAKE_CURRENT_BINARY_DIR}/ui-document)
file(MAKE_DIRECTORY ${ui_gen})
file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS RELATIVE ${ui_src} ${ui_src}/*)
list(SORT ui_files)
# The document is rewritten here, so its edits must re-run this step.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ui_src}/index.html)

# Writes only on a change, so that an unchanged document rebuilds nothing.
function(ui_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

# The loader; `prefix` is how its imports name the folder ui/.
function(ui_page_registry out prefix entry_import)
  set(lines "")
  foreach(f ${ui_files})
    if(f MATCHES "\\.js$")
      string(APPEND lines "  './${f}': () => import('${prefix}/${f}'),\n")
    endif()
  endforeach()
  set(VANTLAP_PAGE_MODULES "${lines}")
  set(VANTLAP_ENTRY_IMPORT "${entry_import}")
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/page-modules.js.in ${out}.tmp @ONLY)
  file(READ ${out}.tmp text)
  file(REMOVE ${out}.tmp)
  ui_write_if_changed(${out} "${text}")
endfunction()

file(READ ${ui_src}/index.html html)
set(main_tag "<script type=\"module\" src=\"main.js\"></script>")
string(FIND "${html}" "${main_tag}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "ui/index.html must load its script with ${main_tag}")
endif()

set(served "")  # alias;file pairs of the resource bundle
set(deps ${CMAKE_CURRENT_SOURCE_DIR}/bridge.js)
if(VANTLAP_UI_BUNDLE)
  find_program(ESBUILD esbuild REQUIRED)
  # The style sheets in the document's order, then the ones modules add later
  # (ensureStyleSheet), by path: the cascade the unbundled document had.
  string(REGEX MATCHALL "<link rel=\"stylesheet\" href=\"[^\"]+\">" links "${html}")
  set(css_entry "")
  set(linked "")
  foreach(link ${links})
    string(REGEX REPLACE ".*href=\"([^\"]+)\".*" "\\1" href "${link}")
    list(APPEND linked ${href})
    string(APPEND css_entry "@import \"${ui_src}/${href}\";\n")
  endforeach()
  set(js_deps "")
  set(css_deps "")
  foreach(f ${ui_files})
    if(f MATCHES "\\.css$")
      list(APPEND css_deps ${ui_src}/${f})
      if(NOT f IN_LIST linked)
        string(APPEND css_entry "@import \"${ui_src}/${f}\";\n")
      endif()
    elseif(f MATCHES "\\.js$")
      list(APPEND js_deps ${ui_src}/${f})
    elseif(NOT f STREQUAL "index.html")
      list(APPEND served "ui/${f}" "${ui_src}/${f}")
      list(APPEND deps ${ui_src}/${f})
    endif()
  endforeach()
  ui_write_if_changed(${ui_gen}/bundle-entry.css "${css_entry}")
  ui_page_registry(${ui_gen}/bundle-entry.js ${ui_src} "import '${ui_src}/main.js';\n")

  string(REGEX REPLACE "[ \t]*<link rel=\"stylesheet\" href=\"[^\"]+\">\n" "" html "${html}")
  string(REPLACE "${main_tag}"
    "<link rel=\"stylesheet\" href=\"app.css\" data-bundle>\n  <script type=\"module\" src=\"app.js\"></script>"
    html "${html}")

  # Minified (names kept) and ASCII-only: the web view keeps an all-Latin-1
  # source in one byte per character, a source with any Chinese letter in two.
  set(esbuild_flags --bundle --minify --keep-names --sourcemap --legal-comments=none --log-level=warning)
  add_custom_command(
    OUTPUT ${ui_gen}/app.js ${ui_gen}/app.js.map
    COMMAND ${ESBUILD} ${ui_gen}/bundle-entry.js ${esbuild_flags} --format=esm --outfile=${ui_gen}/app.js
    DEPENDS ${ui_gen}/bundle-entry.js ${js_deps}
    VERBATIM)
  add_custom_command(
    OUTPUT ${ui_gen}/app.css ${ui_gen}/app.css.map
    COMMAND ${ESBUILD} ${ui_gen}/bundle-entry.css ${esbuild_flags} --outfile=${ui_gen}/app.css
    DEPENDS ${ui_gen}/bundle-entry.css ${css_deps}
    VERBATIM)
  foreach(out app.js app.js.map app.css app.css.map)
    list(APPEND served "ui/${out}" "${ui_gen}/${out}")
    list(APPEND deps ${ui_gen}/${out})
  endforeach()
else()
  ui_page_registry(${ui_gen}/page-modules.js "." "")
  string(REPLACE "${main_tag}" "<script type=\"module\" src=\"page-modules.js\"></script>\n  ${main_tag}" html "${html}")
  list(APPEND served "ui/page-modules.js" "${ui_gen}/page-modules.js")
  list(APPEND deps ${ui_gen}/page-modules.js)
  foreach(f ${ui_files})
    if(NOT f STREQUAL "index.html")
      list(APPEND served "ui/${f}" "${ui_src}/${f}")
      list(APPEND deps ${ui_src}/${f})
    endif()
  endforeach()
endif()
ui_write_if_changed(${ui_gen}/index.html "${html}")
list(APPEND served "ui/index.html" "${ui_gen}/index.html")
list(APPEND deps ${ui_gen}/index.html)
list(APPEND served "shell/bridge.js" "${CMAKE_CURRENT_SOURCE_DIR}/bridge.js")

set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/vantlap\">\n")
list(LENGTH served n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET served ${i} alias)
  list(GET served ${j} file)
  string(APPEND xml "    <file alias=\"${alias}\">${file}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
set(VANTLAP_GRESOURCE_XML ${CMAKE_CURRENT_BINARY_DIR}/vantlap.gresource.xml)
file(CONFIGURE OUTPUT ${VANTLAP_GRESOURCE_XML} CONTENT "${xml}")

set(VANTLAP_GRESOURCE_C ${CMAKE_CURRENT_BINARY_DIR}/vantlap_resources.c)
add_custom_command(
  OUTPUT ${VANTLAP_GRESOURCE_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --target=${VANTLAP_GRESOURCE_C} --generate-source
          --c-name vantlap ${VANTLAP_GRESOURCE_XML}
  DEPENDS ${VANTLAP_GRESOURCE_XML} ${deps}
  VERBATIM)
