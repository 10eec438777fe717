# The weston module of the Wayland tests (westonkeys.c: a keyboard the tests
# type on), built when the headers of the installed libweston are there,
# whichever its version; without them KORVANE_WESTON_KEYS_MODULE is empty and
# the Wayland tests are skipped. weston loads it into its own process, so it
# is built without the sanitizers of the tree (a library built with them
# cannot be loaded into a program built without).
set(_module "")
execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" --list-all
  OUTPUT_VARIABLE _pc_all ERROR_QUIET RESULT_VARIABLE _pc_result)
string(REGEX MATCHALL "(^|\n)libweston-[0-9]+ " _westons "${_pc_all}")
set(_weston "")
set(_weston_version 0)
foreach(_entry IN LISTS _westons)
  string(REGEX MATCH "[0-9]+" _version "${_entry}")
  if(_version GREATER _weston_version)
    set(_weston_version ${_version})
    set(_weston "libweston-${_version}")
  endif()
endforeach()
if(_weston)
  pkg_check_modules(KORVANE_WESTON IMPORTED_TARGET "${_weston}")
endif()
if(KORVANE_WESTON_FOUND)
  add_library(korvane_weston_keys MODULE "${CMAKE_CURRENT_LIST_DIR}/westonkeys.c")
  target_link_libraries(korvane_weston_keys PRIVATE PkgConfig::KORVANE_WESTON)
  set(_options -Wall -Wextra)
  if(KORVANE_WERROR)
    list(APPEND _options -Werror)
  endif()
  set_target_properties(korvane_weston_keys PROPERTIES
    PREFIX "" OUTPUT_NAME korvane-weston-keys
    COMPILE_OPTIONS "${_options}" LINK_OPTIONS "")
  add_dependencies(korvane_testsupport korvane_weston_keys)
  set(_module "$<TARGET_FILE:korvane_weston_keys>")
  message(STATUS "Wayland tests: weston's ${_weston} found, the key module is built")
else()
  message(STATUS "Wayland tests: no libweston headers found (libweston-<version>-dev), they are skipped")
endif()
target_compile_definitions(korvane_testsupport PUBLIC KORVANE_WESTON_KEYS_MODULE="${_module}")
