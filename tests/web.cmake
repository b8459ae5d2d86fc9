# The page's tests, run from web/: Vitest for its modules, and Playwright driving Debian's
# Chromium against the built page with a fake native side and the test cloud (tests/browser,
# tests/cloud).
set(PALOMIR_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
add_test(NAME web_unit COMMAND npm run test:unit --silent WORKING_DIRECTORY ${PALOMIR_WEB_DIR})
add_test(NAME web_browser COMMAND npm run test:browser --silent WORKING_DIRECTORY ${PALOMIR_WEB_DIR})
set_tests_properties(web_unit PROPERTIES TIMEOUT 600 LABELS web)
# A hang is caught per test (Vitest's 60 s); this bounds the whole run, whose files go four at
# a time: beside five other builds on one machine it took 590 s.
set_tests_properties(web_browser PROPERTIES TIMEOUT 900 LABELS web)

# Checks of the test cloud's own stand-ins (node:test), so a browser failure points at the page.
file(GLOB PALOMIR_CLOUD_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cloud/*.test.js)
if(PALOMIR_CLOUD_TESTS)
  add_test(NAME web_cloud COMMAND node --test ${PALOMIR_CLOUD_TESTS})
  set_tests_properties(web_cloud PROPERTIES TIMEOUT 120 LABELS web)
endif()
