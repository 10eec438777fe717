# The real updater listens on port 8999 while it runs.
set_tests_properties(${KORVANE_TEST} PROPERTIES RESOURCE_LOCK port8999)
