# The real updater killed half-way through a 100 MB package and started again,
# under Xvfb against nginx; the program and the key are those of
# e2e/updatertestkeys.cmake.
korvane_updater_run_test(${KORVANE_TEST} 400)
