set_tests_properties(${KORVANE_TEST} PROPERTIES LABELS "net")
