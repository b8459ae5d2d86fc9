# The desktop program: a GTK 3 window with a WebKitGTK web view showing the
# embedded page, and a tray icon. Only src/app/main.cpp and src/app/gtk_*.cpp
# include GTK or WebKit.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)

# palomir_embed_page_command(VAR PAGE_DIR SOURCE): in VAR the command that
# writes SOURCE, a C++ source embedding the page built into PAGE_DIR (the
# fallback page while PAGE_DIR holds no index.html) and the window icon.
function(palomir_embed_page_command var page_dir source)
  set(${var} ${CMAKE_COMMAND}
    -DWEB_DIST=${page_dir}
    -DFALLBACK_DIR=${CMAKE_SOURCE_DIR}/src/app/fallback_page
    -DICON=${CMAKE_SOURCE_DIR}/config/icons/32x32.png
    -DOUT=${source}
    -P ${CMAKE_SOURCE_DIR}/src/app/embed_page.cmake
    PARENT_SCOPE)
endfunction()

file(GLOB PALOMIR_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/app/gtk_*.cpp)
# The page bridge's script is a JavaScript file of its own, which its tests load as it is;
# the program embeds its text as kBridgeScriptText.
set(bridge_script ${CMAKE_SOURCE_DIR}/src/app/gtk_bridge_script.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${bridge_script})
file(READ ${bridge_script} bridge_script_text)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/gtk_bridge_script_text.cpp @ONLY CONTENT [==[
// Made by the build from src/app/gtk_bridge_script.js.
#include "app/gtk_bridge_script.hpp"

namespace palomir {

const std::string_view kBridgeScriptText = R"js(@bridge_script_text@)js";

}  // namespace palomir
]==])
list(APPEND PALOMIR_GTK_SOURCES ${CMAKE_BINARY_DIR}/generated/gtk_bridge_script_text.cpp)
# Where the Debian package puts the program: a restart after an update runs it.
set(PALOMIR_INSTALLED_PROGRAM /usr/bin/palomir)

# palomir_window_program(NAME SOURCE [INSTALLED path]): the desktop program NAME
# around the page that SOURCE embeds; it restarts into INSTALLED after an update
# (PALOMIR_INSTALLED_PROGRAM unless given).
function(palomir_window_program name source)
  cmake_parse_arguments(arg "" "INSTALLED" "" ${ARGN})
  if(NOT arg_INSTALLED)
    set(arg_INSTALLED ${PALOMIR_INSTALLED_PROGRAM})
  endif()
  add_executable(${name} ${CMAKE_SOURCE_DIR}/src/app/main.cpp ${PALOMIR_GTK_SOURCES} ${source})
  target_compile_definitions(${name} PRIVATE PALOMIR_INSTALLED_PROGRAM="${arg_INSTALLED}")
  target_link_libraries(${name} PRIVATE palomir_core
    PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::APPINDICATOR)
endfunction()

set(PALOMIR_PAGE_SOURCE ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)
palomir_embed_page_command(embed_page ${CMAKE_SOURCE_DIR}/web/dist ${PALOMIR_PAGE_SOURCE})
# Always run: the page may have been rebuilt; the source is rewritten only when
# an embedded file changed.
add_custom_target(palomir_page_assets
  COMMAND ${embed_page}
  BYPRODUCTS ${PALOMIR_PAGE_SOURCE}
  COMMENT "Embedding the page")
palomir_window_program(palomir ${PALOMIR_PAGE_SOURCE})
add_dependencies(palomir palomir_page_assets)
