# Log lines carry the unit name ("src/updaterapp") as their file context instead of
# an absolute path: every source file of a target gets a macro prefix map that
# turns its own path into the unit name, and the tree root into nothing for
# headers.
#
#   korvane_unit_context(<target> [UNIT_FOLDER <folder>])
#
# The unit name is the file's path below the tree root without its extension.
# With UNIT_FOLDER, the files that lie in the target's own source directory are
# named as if they lay in <folder> ("src/install/downloadstorage.cpp" keeps the
# name "src/downloadstorage" with UNIT_FOLDER src); its other files keep their
# paths.
#
# A -ffile-prefix-map in the compiler flags (Debian's dpkg-buildflags sets one
# for reproducible builds) would take precedence over these maps in GCC and
# turn every context into "./src/updaterapp.cpp"; it becomes the
# -fdebug-prefix-map it also stands for, so that the debug information stays
# reproducible and the contexts stay unit names in every build.
foreach(_lang C CXX)
  string(REGEX REPLACE "(^| )-ffile-prefix-map=" "\\1-fdebug-prefix-map="
    CMAKE_${_lang}_FLAGS "${CMAKE_${_lang}_FLAGS}")
endforeach()

function(korvane_unit_context target)
  cmake_parse_arguments(_arg "" "UNIT_FOLDER" "" ${ARGN})
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  target_compile_definitions(${target} PRIVATE QT_MESSAGELOGCONTEXT)
  target_compile_options(${target} PRIVATE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
  foreach(_src IN LISTS _sources)
    if(_src MATCHES "\\.(cpp|cc|c)$")
      get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${_dir}")
      file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${_abs}")
      if(NOT _rel MATCHES "^\\.\\.")
        get_filename_component(_src_dir "${_abs}" DIRECTORY)
        if(DEFINED _arg_UNIT_FOLDER AND _src_dir STREQUAL _dir)
          get_filename_component(_name "${_abs}" NAME)
          set(_rel "${_arg_UNIT_FOLDER}/${_name}")
        endif()
        string(REGEX REPLACE "\\.(cpp|cc|c)$" "" _unit "${_rel}")
        set_property(SOURCE "${_abs}" APPEND PROPERTY
          COMPILE_OPTIONS "-fmacro-prefix-map=${_abs}=${_unit}")
      endif()
    endif()
  endforeach()
endfunction()
