# A manual run of the real updater on weston's headless back end, by keyboard,
# against nginx; the program and the key are those of e2e/updatertestkeys.cmake.
korvane_updater_run_test(${KORVANE_TEST} 300)
