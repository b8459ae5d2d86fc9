# The fuzz targets: whole LAN connections (head and body), and the small parsers
# picked by the input's first byte. CTest replays each seed corpus (any
# compiler); with PALOMIR_FUZZ (clang) the libFuzzer targets are built too.
# bench/fuzz_lan.sh runs lan_fuzz for ten minutes; the parsers run the same way:
#   build-fuzz/tests/parsers_fuzz build-fuzz/parsers-corpus tests/fuzz/corpus/parsers -max_total_time=600
# A crash leaves its input beside it: copy it into the target's corpus folder
# so that CI replays it from then on.
set(FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)

add_library(lan_fuzz_harness STATIC ${FUZZ_DIR}/lan_fuzz_harness.cpp)
add_library(parsers_fuzz_harness STATIC ${FUZZ_DIR}/parsers_fuzz_harness.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/support/head_in_pieces.cpp)
foreach(harness lan_fuzz_harness parsers_fuzz_harness)
  target_include_directories(${harness} PUBLIC ${FUZZ_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${harness} PUBLIC palomir_core)
endforeach()

foreach(target lan parsers)
  add_executable(${target}_fuzz_replay ${FUZZ_DIR}/fuzz_replay.cpp ${FUZZ_DIR}/${target}_fuzz_target.cpp)
  target_link_libraries(${target}_fuzz_replay PRIVATE ${target}_fuzz_harness)
  if(PALOMIR_FUZZ)
    add_executable(${target}_fuzz ${FUZZ_DIR}/${target}_fuzz_target.cpp)
    target_link_libraries(${target}_fuzz PRIVATE ${target}_fuzz_harness)
    target_link_options(${target}_fuzz PRIVATE -fsanitize=fuzzer)
  endif()
endforeach()
add_test(NAME lan_fuzz_replay COMMAND lan_fuzz_replay ${FUZZ_DIR}/corpus/lan_connection)
add_test(NAME parsers_fuzz_replay COMMAND parsers_fuzz_replay ${FUZZ_DIR}/corpus/parsers)
