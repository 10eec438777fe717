# End-to-end runs of the real updater under Xvfb against nginx; the program
# and the key are those of e2e/updatertestkeys.cmake.
korvane_updater_run_test(${KORVANE_TEST} 400)
