# Two runs of the real updater under Xvfb against nginx, sharing one package
# cache; the program and the key are those of e2e/updatertestkeys.cmake.
korvane_updater_run_test(${KORVANE_TEST} 400)
