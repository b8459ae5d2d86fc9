# The real program against the test cloud. The cloud origin is fixed when the page is built,
# so this is a second build of the program whose embedded page talks to the test cloud on a
# fixed loopback port; tests/e2e_cloud starts the test cloud there and drives the window
# through WebKitWebDriver (tests/e2e/harness.mjs).
include(${CMAKE_CURRENT_LIST_DIR}/node_tests.cmake)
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
  palomir_embed_page_command(embed_e2e_page ${e2e_page_dir} ${e2e_page_assets})
  add_custom_command(OUTPUT ${e2e_page_assets}
    COMMAND ${embed_e2e_page}
    DEPENDS ${e2e_page_dir}/index.html ${CMAKE_SOURCE_DIR}/src/app/embed_page.cmake
    COMMENT "Embedding the page for the test cloud")
  palomir_window_program(palomir-e2e ${e2e_page_assets})

  # The port is the machine's: builds in other folders queue on the same lock file.
  palomir_node_tests(e2e_cloud ${CMAKE_CURRENT_SOURCE_DIR}/e2e_cloud
    LAUNCHER flock /tmp/palomir-e2e-cloud-${PALOMIR_E2E_CLOUD_PORT}.lock
    TIMEOUT 300
    RESOURCE_LOCK palomir_e2e_cloud_port
    ENVIRONMENT "PALOMIR_PROGRAM=$<TARGET_FILE:palomir-e2e>"
      "PALOMIR_CMD=$<TARGET_FILE:palomir-cmd>"
      "PALOMIR_E2E_CLOUD_PORT=${PALOMIR_E2E_CLOUD_PORT}"
      "PALOMIR_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts")
endif()
