# End-to-end runs of the real updater under Xvfb against nginx; the program
# and the key are those of e2e/updatertestkeys.cmake.
korvane_updater_run_test(${KORVANE_TEST} 400)

# The notices as they must look, shown by the updater's own message window.
add_executable(korvane-message-picture "${CMAKE_CURRENT_LIST_DIR}/messagepicture.cpp")
target_link_libraries(korvane-message-picture PRIVATE korvane_app)
korvane_unit_context(korvane-message-picture)
add_dependencies(${KORVANE_TEST} korvane-message-picture)
target_compile_definitions(${KORVANE_TEST} PRIVATE
  KORVANE_MESSAGE_PICTURE="$<TARGET_FILE:korvane-message-picture>")

