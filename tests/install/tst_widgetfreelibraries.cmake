# Reads the symbols of the libraries that must not use widgets.
target_compile_definitions(${KORVANE_TEST} PRIVATE
  KORVANE_DOWNLOAD_LIBRARY="$<TARGET_FILE:korvane_download>"
  KORVANE_INSTALL_LIBRARY="$<TARGET_FILE:korvane_install>")
add_dependencies(${KORVANE_TEST} korvane_download korvane_install)
