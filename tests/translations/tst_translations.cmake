# The test extracts the program's texts with lupdate and reads the compiled
# catalogues from the build tree.
target_compile_definitions(${KORVANE_TEST} PRIVATE
  KORVANE_LUPDATE="$<TARGET_FILE:Qt5::lupdate>"
  KORVANE_LANG_DIR="${KORVANE_LANG_DIR}")
add_dependencies(${KORVANE_TEST} korvane_translations)
