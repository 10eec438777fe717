# The real updater read through AT-SPI under Xvfb against nginx, in a desktop
# session of its own. It runs the end-to-end tests' build of the updater,
# korvane-updater-testkeys (tests/e2e/tst_updaterrun.cmake), and signs with
# that build's key.
target_compile_definitions(${KORVANE_TEST} PRIVATE
  KORVANE_UPDATER_TESTKEYS="$<TARGET_FILE:korvane-updater-testkeys>"
  KORVANE_E2E_SECRET_KEY="${CMAKE_CURRENT_BINARY_DIR}/e2e/e2e-test.key"
  KORVANE_ATSPI_WALK="${CMAKE_CURRENT_LIST_DIR}/atspiwalk.py")
add_dependencies(${KORVANE_TEST} korvane-updater-testkeys korvane_translations)
set_tests_properties(${KORVANE_TEST} PROPERTIES
  RESOURCE_LOCK port8999
  TIMEOUT 400)
set_property(TEST ${KORVANE_TEST} APPEND PROPERTY LABELS nginx)
