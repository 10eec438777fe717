# The program of the end-to-end runs of the real updater under Xvfb against
# nginx (tests/e2e/tst_updaterrun, tests/a11y/tst_keyboardonlyrun,
# tests/a11y/tst_accessibletree).
#
# The shipped korvane-updater trusts only the root it was configured with
# (none by default), so these runs use a test build of the same program:
# korvane-updater-testkeys is src/main.cpp linked with one more object that
# puts a trust root made at build time in place before main() runs. It is
# never installed. The tests sign their trust metadata with the keys of
# KORVANE_E2E_TRUST_FOLDER/keys/, which made that root.
set(_e2e "${CMAKE_CURRENT_BINARY_DIR}/e2e")
set(KORVANE_E2E_TRUST_FOLDER "${_e2e}/trust")
add_custom_command(
  OUTPUT "${KORVANE_E2E_TRUST_FOLDER}/keys/1.root.json" "${_e2e}/e2etestkeys.cpp"
  COMMAND "${CMAKE_COMMAND}" -DPACK=$<TARGET_FILE:korvane-pack> -DOUT=${_e2e}
    -P "${CMAKE_CURRENT_LIST_DIR}/maketestkeys.cmake"
  DEPENDS korvane-pack "${CMAKE_CURRENT_LIST_DIR}/maketestkeys.cmake"
  COMMENT "Trust metadata keys and root of the end-to-end tests"
  VERBATIM)
add_executable(korvane-updater-testkeys "${PROJECT_SOURCE_DIR}/src/main.cpp" "${_e2e}/e2etestkeys.cpp")
target_link_libraries(korvane-updater-testkeys PRIVATE korvane_app)
korvane_unit_context(korvane-updater-testkeys)

# What a test of such runs needs: the program, korvane-pack, the keys, the
# folder of the screenshots, and port 8999 to itself.
function(korvane_updater_run_test test timeout)
  target_compile_definitions(${test} PRIVATE
    KORVANE_PACK="$<TARGET_FILE:korvane-pack>"
    KORVANE_UPDATER_TESTKEYS="$<TARGET_FILE:korvane-updater-testkeys>"
    KORVANE_E2E_TRUST="${KORVANE_E2E_TRUST_FOLDER}"
    KORVANE_E2E_SCREENSHOTS="${PROJECT_BINARY_DIR}/e2e-screenshots")
  add_dependencies(${test} korvane-updater-testkeys korvane-pack korvane_translations)
  set_tests_properties(${test} PROPERTIES
    RESOURCE_LOCK port8999
    TIMEOUT ${timeout})
endfunction()
