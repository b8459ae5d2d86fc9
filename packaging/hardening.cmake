# Every binary of the build — the program, palomir-cmd, the tests — is compiled and linked with
# the distribution's hardening flags, so the LAN server that parses untrusted input runs with a
# stack protector, fortified string and memory calls, a read-only relocation table bound at start
# and control-flow protection, and a fault these catch shows up in the tests too.
# The flags come from dpkg-buildflags with every hardening feature on; optimisation and debug
# information stay with the build type. Stack clash and control-flow protection are added where
# this dpkg-buildflags predates them (Debian 12's leaves both out).
# The fuzz build leaves them out: the sanitisers replace the fortified calls and the stack checks.
if(PALOMIR_FUZZ)
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
function(palomir_dpkg_buildflags variable out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${variable}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^(-g.*|-O.*|-ffile-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

palomir_dpkg_buildflags(CPPFLAGS hardening_cpp)
palomir_dpkg_buildflags(CXXFLAGS hardening_cxx)
palomir_dpkg_buildflags(LDFLAGS hardening_ld)

include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection)
  if(NOT flag IN_LIST hardening_cxx)
    string(MAKE_C_IDENTIFIER "HAVE${flag}" have_flag)
    check_cxx_compiler_flag(${flag} ${have_flag})
    if(${have_flag})
      list(APPEND hardening_cxx ${flag})
    endif()
  endif()
endforeach()
foreach(flag -Wl,-z,relro -Wl,-z,now)
  if(NOT flag IN_LIST hardening_ld)
    list(APPEND hardening_ld ${flag})
  endif()
endforeach()

add_compile_options(${hardening_cpp} ${hardening_cxx})
add_link_options(${hardening_ld})
message(STATUS "Hardening: ${hardening_cpp} ${hardening_cxx} ${hardening_ld}")
