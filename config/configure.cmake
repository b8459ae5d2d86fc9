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

# palomir_write_app_config(OUT ORIGIN PUBKEY): writes OUT, the source of
# app_config_text() for a deployment at ORIGIN whose updates are signed with
# PUBKEY (the file's own key when empty).
function(palomir_write_app_config out origin pubkey)
  string(REPLACE "${PALOMIR_DEFAULT_ORIGIN}" "${origin}" config "${PALOMIR_CONFIG_JSON}")
  if(pubkey)
    string(JSON config SET "${config}" updater pubkey "\"${pubkey}\"")
  endif()
  file(CONFIGURE OUTPUT ${out} CONTENT
"// Generated from config/palomir.conf.json by config/configure.cmake.
#include <string_view>
namespace palomir {
std::string_view app_config_text() {
  return R\"palomir_config(@config@)palomir_config\";
}
}  // namespace palomir
" @ONLY)
endfunction()

set(PALOMIR_GENERATED_CONFIG ${CMAKE_BINARY_DIR}/generated/app_config_text.cpp)
palomir_write_app_config(${PALOMIR_GENERATED_CONFIG} "${PALOMIR_CLOUD_ORIGIN}" "${PALOMIR_UPDATER_PUBKEY}")
