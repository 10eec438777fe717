# The list the build was configured with (comma-separated here), to compare the
# compiled-in keys against.
string(REPLACE ";" "," _configured_keys "${KORVANE_UPDATE_PUBLIC_KEYS}")
target_compile_definitions(${KORVANE_TEST} PRIVATE "KORVANE_CONFIGURED_KEYS=\"${_configured_keys}\"")
