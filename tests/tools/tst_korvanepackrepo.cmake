# Runs the real korvane-pack.
target_compile_definitions(${KORVANE_TEST} PRIVATE KORVANE_PACK="$<TARGET_FILE:korvane-pack>")
add_dependencies(${KORVANE_TEST} korvane-pack)
