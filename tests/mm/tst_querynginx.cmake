# Runs against a real nginx.
set_property(TEST ${KORVANE_TEST} APPEND PROPERTY LABELS nginx)
