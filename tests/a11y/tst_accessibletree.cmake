# The real updater read through AT-SPI under Xvfb against nginx, in a desktop
# session of its own; the program and the key are those of
# e2e/updatertestkeys.cmake.
korvane_updater_run_test(${KORVANE_TEST} 400)
target_compile_definitions(${KORVANE_TEST} PRIVATE
  KORVANE_ATSPI_WALK="${CMAKE_CURRENT_LIST_DIR}/atspiwalk.py")
set_property(TEST ${KORVANE_TEST} APPEND PROPERTY LABELS nginx)
