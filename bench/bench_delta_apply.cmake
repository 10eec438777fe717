# A plain program, not a Google Benchmark: bench/delta.sh runs it under GNU time.
target_link_libraries(bench_delta_apply PRIVATE korvane_delta korvane_install)
