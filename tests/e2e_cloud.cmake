# The real program against the test cloud. The cloud origin is fixed when the page is built,
# so this is a second build of the program whose embedded page talks to the test cloud on a
# fixed loopback port; tests/e2e_cloud starts the test cloud there and drives the window
# through WebKitWebDriver (tests/e2e/harness.mjs).
include(${CMAKE_CURRENT_LIST_DIR}/node_tests.cmake)
if(TARGET palomir)
  # Below the kernel's range of ephemeral ports (32768-60999 on Linux), so no client socket
  # or port-0 server of another test running beside these can be given it (nor its control
  # port, the next one).
  set(PALOMIR_E2E_CLOUD_PORT 29831)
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
  # After an update it restarts into a path of this build tree, where the update test puts
  # the program it runs and the package's stand-in.
  set(e2e_installed_program ${CMAKE_BINARY_DIR}/e2e-installed/palomir)
  palomir_window_program(palomir-e2e ${e2e_page_assets} INSTALLED ${e2e_installed_program})

  # Its updates come from the test cloud too, signed with a key made once for this build
  # tree: the tests sign the packages they serve with it. Its own configuration source
  # takes the place of the core's.
  set(e2e_update_key ${CMAKE_BINARY_DIR}/e2e-update-key.json)
  execute_process(COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/cloud/minisign.js ${e2e_update_key}
    OUTPUT_VARIABLE e2e_update_pubkey COMMAND_ERROR_IS_FATAL ANY)
  set(e2e_config ${CMAKE_BINARY_DIR}/generated/app_config_text_e2e.cpp)
  palomir_write_app_config(${e2e_config} "http://127.0.0.1:${PALOMIR_E2E_CLOUD_PORT}" "${e2e_update_pubkey}")
  target_sources(palomir-e2e PRIVATE ${e2e_config})

  # The port is the machine's: builds in other folders queue on the same lock file. A run's
  # own limit starts once it holds the lock; ctest's limit also covers the wait in the queue,
  # which on a machine shared by several builds lasts as long as their runs ahead of it.
  set(e2e_cloud_run_seconds 600)
  set(e2e_cloud_queue_and_run_seconds 3600)
  palomir_node_tests(e2e_cloud ${CMAKE_CURRENT_SOURCE_DIR}/e2e_cloud
    LAUNCHER flock /tmp/palomir-e2e-cloud-${PALOMIR_E2E_CLOUD_PORT}.lock
      timeout --kill-after=10 ${e2e_cloud_run_seconds}
    TIMEOUT ${e2e_cloud_queue_and_run_seconds}
    RESOURCE_LOCK palomir_e2e_cloud_port
    ENVIRONMENT "PALOMIR_PROGRAM=$<TARGET_FILE:palomir-e2e>"
      "PALOMIR_CMD=$<TARGET_FILE:palomir-cmd>"
      "PALOMIR_E2E_CLOUD_PORT=${PALOMIR_E2E_CLOUD_PORT}"
      "PALOMIR_E2E_UPDATE_KEY=${e2e_update_key}"
      "PALOMIR_E2E_INSTALLED_PROGRAM=${e2e_installed_program}"
      "PALOMIR_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts")
endif()
