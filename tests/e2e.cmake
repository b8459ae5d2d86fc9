# End-to-end tests of the real program: each file under tests/e2e starts it
# under an Xvfb display of its own and drives it through WebKitWebDriver
# (tests/e2e/harness.mjs).
if(TARGET palomir)
  file(GLOB PALOMIR_E2E_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/*.test.mjs)
  foreach(file ${PALOMIR_E2E_TESTS})
    get_filename_component(name ${file} NAME_WE)
    add_test(NAME e2e_${name} COMMAND node --test ${file})
    set_tests_properties(e2e_${name} PROPERTIES
      TIMEOUT 240
      ENVIRONMENT "PALOMIR_PROGRAM=$<TARGET_FILE:palomir>")
  endforeach()
endif()
