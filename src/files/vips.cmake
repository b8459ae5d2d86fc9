# libvips is opened on the first thumbnail (src/files/vips_library.cpp), not
# linked: loading it and its ~75 libraries would cost every start of the
# program. The core takes its headers only, and the soname of the library that
# pkg-config names, so that the headers and the library opened match.
pkg_check_modules(VIPS REQUIRED vips)
pkg_get_variable(VIPS_LIBDIR vips libdir)
set(PALOMIR_VIPS_SONAME "libvips.so.42")
if(CMAKE_READELF AND EXISTS ${VIPS_LIBDIR}/libvips.so)
  execute_process(COMMAND ${CMAKE_READELF} -d ${VIPS_LIBDIR}/libvips.so
    OUTPUT_VARIABLE vips_dynamic ERROR_QUIET)
  if(vips_dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    set(PALOMIR_VIPS_SONAME ${CMAKE_MATCH_1})
  endif()
endif()
target_include_directories(palomir_core SYSTEM PUBLIC ${VIPS_INCLUDE_DIRS})
target_compile_options(palomir_core PUBLIC ${VIPS_CFLAGS_OTHER})
set_property(SOURCE src/files/vips_library.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS PALOMIR_VIPS_SONAME="${PALOMIR_VIPS_SONAME}")
target_link_libraries(palomir_core PUBLIC ${CMAKE_DL_LIBS})

# The thumbnail tests make their images with libvips's C++ API.
pkg_check_modules(VIPS_CPP REQUIRED IMPORTED_TARGET vips-cpp)
