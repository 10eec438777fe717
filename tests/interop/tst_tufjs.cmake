# tuf-js and @tufjs/models from npm, pinned by tests/interop/tufjs/package-lock.json
# and installed by scripts/setup (npm ci) into a cache folder named after the
# lock file's digest (the environment variable KORVANE_TUFJS_DIR names another
# folder at run time); the test runs Debian's node with the scripts of
# tests/interop/tufjs/ against nginx.
file(SHA256 "${PROJECT_SOURCE_DIR}/tests/interop/tufjs/package-lock.json" _lock)
string(SUBSTRING "${_lock}" 0 16 _lock)
if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
  set(_cache "$ENV{XDG_CACHE_HOME}")
else()
  set(_cache "$ENV{HOME}/.cache")
endif()
target_compile_definitions(${KORVANE_TEST} PRIVATE
  KORVANE_PACK="$<TARGET_FILE:korvane-pack>"
  KORVANE_TUFJS_DIR="${_cache}/korvane/tufjs-${_lock}"
  KORVANE_TUFJS_SCRIPTS="${PROJECT_SOURCE_DIR}/tests/interop/tufjs")
add_dependencies(${KORVANE_TEST} korvane-pack)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/interop/tufjs/package-lock.json")
