# A whole manual run of the real updater by keyboard alone, under Xvfb against
# nginx; the program and the key are those of e2e/updatertestkeys.cmake.
korvane_updater_run_test(${KORVANE_TEST} 400)
