target_link_libraries(${KORVANE_TEST} PRIVATE Qt5::Network)
set_tests_properties(${KORVANE_TEST} PROPERTIES TIMEOUT 600)
