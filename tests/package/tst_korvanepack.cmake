# The test runs the built tool.
add_dependencies(${KORVANE_TEST} korvane-pack)
