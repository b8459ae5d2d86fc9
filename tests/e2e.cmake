# End-to-end tests of the real program: each file under tests/e2e starts it
# under an Xvfb display of its own and drives it through WebKitWebDriver
# (tests/e2e/harness.mjs).
include(${CMAKE_CURRENT_LIST_DIR}/node_tests.cmake)
if(TARGET palomir)
  palomir_node_tests(e2e ${CMAKE_CURRENT_SOURCE_DIR}/e2e
    TIMEOUT 240
    ENVIRONMENT "PALOMIR_PROGRAM=$<TARGET_FILE:palomir>")
endif()
