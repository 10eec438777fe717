# The test writes hand-made records through xz itself.
target_link_libraries(${KORVANE_TEST} PRIVATE korvane_delta PkgConfig::LZMA)
