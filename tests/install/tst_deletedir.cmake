target_link_libraries(${KORVANE_TEST} PRIVATE Qt5::Network)
