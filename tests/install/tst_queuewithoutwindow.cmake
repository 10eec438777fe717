# Twenty thousand modules through the queue: more time than the default.
set_tests_properties(${KORVANE_TEST} PROPERTIES TIMEOUT 900)
