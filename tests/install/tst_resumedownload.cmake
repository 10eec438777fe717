# Runs against a real nginx too.
set_property(TEST ${KORVANE_TEST} APPEND PROPERTY LABELS nginx)
