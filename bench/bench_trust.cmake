# Writes its metadata and signs its feed with korvane-pack's code.
target_link_libraries(${KORVANE_BENCH} PRIVATE korvane_packaging)
target_link_libraries(${KORVANE_BENCH} PRIVATE PkgConfig::SODIUM)
