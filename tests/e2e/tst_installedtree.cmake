# The packages under test are made from this build tree by CPack, in a test of
# their own that runs first (a fixture), so the test builds nothing itself.
set(_packages "${PROJECT_BINARY_DIR}/test-packages")
add_test(NAME korvane_test_packages
  COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/makepackages.sh" "${CMAKE_CPACK_COMMAND}"
    "${PROJECT_BINARY_DIR}/CPackConfig.cmake" "${_packages}")
set_tests_properties(korvane_test_packages PROPERTIES
  FIXTURES_SETUP korvane_packages
  SKIP_RETURN_CODE 77
  LABELS e2e
  TIMEOUT 300)

target_compile_definitions(${KORVANE_TEST} PRIVATE
  KORVANE_TEST_PACKAGES="${_packages}"
  KORVANE_UPDATER="$<TARGET_FILE:korvane-updater>")
add_dependencies(${KORVANE_TEST} korvane-updater korvane-pack korvane_translations korvane_packaging_files)
set_tests_properties(${KORVANE_TEST} PROPERTIES
  FIXTURES_REQUIRED korvane_packages
  RESOURCE_LOCK port8999
  TIMEOUT 300)
