# Runs against a real proxy (tinyproxy); the check phase it drives listens on
# the update port.
set_property(TEST ${KORVANE_TEST} APPEND PROPERTY LABELS proxy)
set_tests_properties(${KORVANE_TEST} PROPERTIES RESOURCE_LOCK port8999)
