# Reads the symbols of the shipped program.
target_compile_definitions(${KORVANE_TEST} PRIVATE KORVANE_UPDATER="$<TARGET_FILE:korvane-updater>")
add_dependencies(${KORVANE_TEST} korvane-updater)
