# The page's tests, run from web/: Vitest for its modules, and Playwright driving Debian's
# Chromium against the built page with a fake native side and the test cloud (tests/browser,
# tests/cloud).
set(PALOMIR_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
add_test(NAME web_unit COMMAND npm run test:unit --silent WORKING_DIRECTORY ${PALOMIR_WEB_DIR})
add_test(NAME web_browser COMMAND npm run test:browser --silent WORKING_DIRECTORY ${PALOMIR_WEB_DIR})
set_tests_properties(web_unit web_browser PROPERTIES TIMEOUT 600 LABELS web)
