# Bakes config/palomir.conf.json into the program. The cloud origin and the
# update key belong to the deployment: -DPALOMIR_CLOUD_ORIGIN=... replaces the
# origin everywhere in the file (the updater endpoint included) and
# -DPALOMIR_UPDATER_PUBKEY=... the minisign public key.
set(PALOMIR_CONFIG_FILE ${CMAKE_SOURCE_DIR}/config/palomir.conf.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PALOMIR_CONFIG_FILE})
file(READ ${PALOMIR_CONFIG_FILE} PALOMIR_CONFIG_JSON)
string(JSON PALOMIR_DEFAULT_ORIGIN GET "${PALOMIR_CONFIG_JSON}" cloudOrigin)
set(PALOMIR_CLOUD_ORIGIN "${PALOMIR_DEFAULT_ORIGIN}" CACHE STRING "Origin of the cloud service")
set(PALOMIR_UPDATER_PUBKEY "" CACHE STRING "Minisign public key (Base64 of the key file) for updates")
string(REPLACE "${PALOMIR_DEFAULT_ORIGIN}" "${PALOMIR_CLOUD_ORIGIN}" PALOMIR_CONFIG_JSON "${PALOMIR_CONFIG_JSON}")
if(PALOMIR_UPDATER_PUBKEY)
  string(JSON PALOMIR_CONFIG_JSON SET "${PALOMIR_CONFIG_JSON}" updater pubkey "\"${PALOMIR_UPDATER_PUBKEY}\"")
endif()
set(PALOMIR_GENERATED_CONFIG ${CMAKE_BINARY_DIR}/generated/app_config_text.cpp)
file(CONFIGURE OUTPUT ${PALOMIR_GENERATED_CONFIG} CONTENT
"// Generated from config/palomir.conf.json by config/configure.cmake.
#include <string_view>
namespace palomir {
std::string_view app_config_text() {
  return R\"palomir_config(@PALOMIR_CONFIG_JSON@)palomir_config\";
}
}  // namespace palomir
" @ONLY)
