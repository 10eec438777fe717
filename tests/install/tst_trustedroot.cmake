# The root file the build was configured with (empty: none), to compare the
# compiled-in root against.
target_compile_definitions(${KORVANE_TEST} PRIVATE "KORVANE_CONFIGURED_ROOT=\"${KORVANE_UPDATE_ROOT}\"")
