# The LAN connection fuzz harness: a replay of the seed corpus under ctest (any
# compiler), and with PALOMIR_FUZZ (clang) the libFuzzer target itself;
# bench/fuzz_lan.sh runs it for ten minutes.
set(LAN_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
add_library(lan_fuzz_harness STATIC ${LAN_FUZZ_DIR}/lan_fuzz_harness.cpp)
target_include_directories(lan_fuzz_harness PUBLIC ${LAN_FUZZ_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(lan_fuzz_harness PUBLIC palomir_core)

add_executable(lan_fuzz_replay ${LAN_FUZZ_DIR}/lan_fuzz_replay.cpp)
target_link_libraries(lan_fuzz_replay PRIVATE lan_fuzz_harness)
add_test(NAME lan_fuzz_replay COMMAND lan_fuzz_replay ${LAN_FUZZ_DIR}/corpus/lan_connection)

if(PALOMIR_FUZZ)
  add_executable(lan_fuzz ${LAN_FUZZ_DIR}/lan_fuzz_target.cpp)
  target_link_libraries(lan_fuzz PRIVATE lan_fuzz_harness)
  target_link_options(lan_fuzz PRIVATE -fsanitize=fuzzer)
endif()
