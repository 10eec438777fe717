# Writes its metadata with korvane-pack's code.
target_link_libraries(${KORVANE_BENCH} PRIVATE korvane_packaging)
