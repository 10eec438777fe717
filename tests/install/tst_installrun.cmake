# Many whole runs of the download queue: more time than the default.
set_tests_properties(${KORVANE_TEST} PROPERTIES TIMEOUT 600)
