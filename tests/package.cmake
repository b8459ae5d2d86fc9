# The Debian package (packaging/debian.cmake), packed from the built tree and checked with
# dpkg-deb and desktop-file-validate.
include(${CMAKE_CURRENT_LIST_DIR}/node_tests.cmake)
if(TARGET palomir)
  palomir_node_tests(package ${CMAKE_CURRENT_SOURCE_DIR}/package
    TIMEOUT 600
    ENVIRONMENT "PALOMIR_CPACK_CONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake"
      "PALOMIR_VERSION=${PALOMIR_VERSION}")
endif()
