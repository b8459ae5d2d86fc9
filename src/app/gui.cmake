# The desktop program: a GTK 3 window with a WebKitGTK web view showing the
# embedded page, and a tray icon. Only src/app/main.cpp and src/app/gtk_*.cpp
# include GTK or WebKit.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)

set(PALOMIR_PAGE_SOURCE ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)
# Always run: the page may have been rebuilt; the source is rewritten only when
# an embedded file changed.
add_custom_target(palomir_page_assets
  COMMAND ${CMAKE_COMMAND}
    -DWEB_DIST=${CMAKE_SOURCE_DIR}/web/dist
    -DFALLBACK_DIR=${CMAKE_SOURCE_DIR}/src/app/fallback_page
    -DICON=${CMAKE_SOURCE_DIR}/config/icons/32x32.png
    -DOUT=${PALOMIR_PAGE_SOURCE}
    -P ${CMAKE_SOURCE_DIR}/src/app/embed_page.cmake
  BYPRODUCTS ${PALOMIR_PAGE_SOURCE}
  COMMENT "Embedding the page")

file(GLOB PALOMIR_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/app/gtk_*.cpp)
add_executable(palomir src/app/main.cpp ${PALOMIR_GTK_SOURCES} ${PALOMIR_PAGE_SOURCE})
add_dependencies(palomir palomir_page_assets)
target_link_libraries(palomir PRIVATE palomir_core
  PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::APPINDICATOR)
