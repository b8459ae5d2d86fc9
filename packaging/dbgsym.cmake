# CPack post-build script: palomir-dbgsym_<version>_<arch>.ddeb beside the .deb, holding the
# program's debug information as /usr/lib/debug/.build-id/<xx>/<rest>.debug, where gdb and
# debuginfod clients look a stripped binary's information up by its build id. Laid out as
# Debian's own -dbgsym packages are: its documentation folder is a link to the program's, and
# it depends on exactly this version of the program.
# (CPack's own debug-info package lists its file in md5sums under the staging path.)
find_program(OBJCOPY objcopy REQUIRED)
find_program(READELF readelf REQUIRED)
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(DPKG dpkg REQUIRED)

set(program "${CPACK_PALOMIR_UNSTRIPPED_PROGRAM}")
execute_process(COMMAND ${READELF} -n "${program}" OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${program} has no build id")
endif()
set(build_id "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
set(debug_file "usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
execute_process(COMMAND ${DPKG} --print-architecture OUTPUT_VARIABLE arch
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(name "${CPACK_PACKAGE_NAME}-dbgsym")
set(version "${CPACK_PACKAGE_VERSION}")
set(root "${CPACK_TOPLEVEL_DIRECTORY}/${name}")
file(REMOVE_RECURSE "${root}")
get_filename_component(debug_dir "${root}/${debug_file}" DIRECTORY)
file(MAKE_DIRECTORY "${debug_dir}" "${root}/DEBIAN" "${root}/usr/share/doc")
execute_process(COMMAND ${OBJCOPY} --only-keep-debug --compress-debug-sections "${program}" "${root}/${debug_file}"
  COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${root}/${debug_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CREATE_LINK "${CPACK_PACKAGE_NAME}" "${root}/usr/share/doc/${name}" SYMBOLIC)

file(MD5 "${root}/${debug_file}" md5)
file(WRITE "${root}/DEBIAN/md5sums" "${md5}  ${debug_file}\n")
file(SIZE "${root}/${debug_file}" bytes)
math(EXPR installed_kib "(${bytes} + 1023) / 1024")
file(WRITE "${root}/DEBIAN/control" "Package: ${name}
Source: ${CPACK_PACKAGE_NAME}
Version: ${version}
Auto-Built-Package: debug-symbols
Architecture: ${arch}
Maintainer: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}
Installed-Size: ${installed_kib}
Depends: ${CPACK_PACKAGE_NAME} (= ${version})
Section: debug
Priority: optional
Description: debug symbols for ${CPACK_PACKAGE_NAME}
Build-Ids: ${build_id}
")
execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build "${root}"
  "${CPACK_PACKAGE_DIRECTORY}/${name}_${version}_${arch}.ddeb"
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
