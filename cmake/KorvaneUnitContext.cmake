# Log lines carry the unit name ("src/updaterapp") as their file context instead of
# an absolute path: every source file of a target gets a macro prefix map that
# turns its own path into the unit name, and the tree root into nothing for
# headers.
function(korvane_unit_context target)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  target_compile_definitions(${target} PRIVATE QT_MESSAGELOGCONTEXT)
  target_compile_options(${target} PRIVATE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
  foreach(_src IN LISTS _sources)
    if(_src MATCHES "\\.(cpp|cc|c)$")
      get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${_dir}")
      file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${_abs}")
      if(NOT _rel MATCHES "^\\.\\.")
        string(REGEX REPLACE "\\.(cpp|cc|c)$" "" _unit "${_rel}")
        set_property(SOURCE "${_abs}" APPEND PROPERTY
          COMPILE_OPTIONS "-fmacro-prefix-map=${_abs}=${_unit}")
      endif()
    endif()
  endforeach()
endfunction()
