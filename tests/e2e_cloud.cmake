# The real program against the test cloud. The cloud origin is fixed when the page is built,
# so this is a second build of the program whose embedded page talks to the test cloud on a
# fixed loopback port; tests/e2e_cloud starts the test cloud there and drives the window
# through WebKitWebDriver (tests/e2e/harness.mjs).
if(TARGET palomir)
  set(PALOMIR_E2E_CLOUD_PORT 47831)
  set(e2e_page_dir ${CMAKE_SOURCE_DIR}/web/.e2e-dist)
  set(e2e_page_assets ${CMAKE_BINARY_DIR}/generated/page_assets_e2e.cpp)
  file(GLOB_RECURSE e2e_page_inputs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/src/*)
  list(APPEND e2e_page_inputs ${CMAKE_SOURCE_DIR}/web/index.html ${CMAKE_SOURCE_DIR}/web/vite.config.js)

  add_custom_command(OUTPUT ${e2e_page_dir}/index.html
    COMMAND ${CMAKE_COMMAND} -E env PALOMIR_CLOUD_ORIGIN=http://127.0.0.1:${PALOMIR_E2E_CLOUD_PORT}
      npx vite build --outDir .e2e-dist --emptyOutDir --logLevel warn
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
    DEPENDS ${e2e_page_inputs}
    COMMENT "Building the page for the test cloud")
  add_custom_command(OUTPUT ${e2e_page_assets}
    COMMAND ${CMAKE_COMMAND}
      -DWEB_DIST=${e2e_page_dir}
      -DFALLBACK_DIR=${CMAKE_SOURCE_DIR}/src/app/fallback_page
      -DICON=${CMAKE_SOURCE_DIR}/config/icons/32x32.png
      -DOUT=${e2e_page_assets}
      -P ${CMAKE_SOURCE_DIR}/src/app/embed_page.cmake
    DEPENDS ${e2e_page_dir}/index.html ${CMAKE_SOURCE_DIR}/src/app/embed_page.cmake
    COMMENT "Embedding the page for the test cloud")

  add_executable(palomir-e2e ${CMAKE_SOURCE_DIR}/src/app/main.cpp ${PALOMIR_GTK_SOURCES} ${e2e_page_assets})
  target_link_libraries(palomir-e2e PRIVATE palomir_core PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::APPINDICATOR)

  file(GLOB PALOMIR_E2E_CLOUD_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e_cloud/*.test.mjs)
  foreach(file ${PALOMIR_E2E_CLOUD_TESTS})
    get_filename_component(name ${file} NAME_WE)
    # The port is the machine's: builds in other folders queue on the same lock file.
    add_test(NAME e2e_cloud_${name}
      COMMAND flock /tmp/palomir-e2e-cloud-${PALOMIR_E2E_CLOUD_PORT}.lock node --test ${file})
    set_tests_properties(e2e_cloud_${name} PROPERTIES
      TIMEOUT 300
      RESOURCE_LOCK palomir_e2e_cloud_port
      ENVIRONMENT "PALOMIR_PROGRAM=$<TARGET_FILE:palomir-e2e>;PALOMIR_E2E_CLOUD_PORT=${PALOMIR_E2E_CLOUD_PORT};PALOMIR_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts")
  endforeach()
endif()
