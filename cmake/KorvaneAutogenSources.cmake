# With Ninja, a target's AUTOMOC/AUTOUIC step reruns only when a file named in
# its dependency file changes: the target's sources and headers of its last
# run, what moc read, and the CMakeLists.txt of its folder. A source that joins
# the target through a glob changes none of them, so a Q_OBJECT header added to
# an existing build tree by a pull or a merge went without its moc file
# (undefined vtable at link time), and a new .cpp that includes its own .moc
# did not compile. (AUTOGEN_TARGET_DEPENDS does not help: Ninja gets it as an
# order-only dependency.)
#
# korvane_autogen_depend_on_sources(<dir>) gives every target below <dir> that
# uses AUTOMOC or AUTOUIC one more header, <build>/korvane_autogen/<target>_sources.h,
# which lists the target's sources in comments and is rewritten only when that
# list changes. Being a header of the target, it is in the step's dependency
# file, and a changed list makes the step run again. Call it once, after every
# target is defined.
function(korvane_autogen_depend_on_sources dir)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "INTERFACE_LIBRARY" OR _type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(_moc ${_target} AUTOMOC)
    get_target_property(_uic ${_target} AUTOUIC)
    if(NOT _moc AND NOT _uic)
      continue()
    endif()
    get_target_property(_sources ${_target} SOURCES)
    list(TRANSFORM _sources PREPEND "// ")
    string(REPLACE ";" "\n" _content "${_sources}\n")
    set(_list "${PROJECT_BINARY_DIR}/korvane_autogen/${_target}_sources.h")
    set(_old "")
    set(_had_list FALSE)
    if(EXISTS "${_list}")
      file(READ "${_list}" _old)
      set(_had_list TRUE)
    endif()
    if(NOT _old STREQUAL _content)
      file(WRITE "${_list}" "${_content}")
    endif()
    if(NOT _had_list)
      # A tree whose autogen steps ran before they depended on this list: make
      # them run once more, so that their dependency file names it from now on.
      get_target_property(_autogen_dir ${_target} AUTOGEN_BUILD_DIR)
      if(NOT _autogen_dir)
        get_target_property(_binary_dir ${_target} BINARY_DIR)
        set(_autogen_dir "${_binary_dir}/${_target}_autogen")
      endif()
      file(REMOVE "${_autogen_dir}/timestamp")
    endif()
    target_sources(${_target} PRIVATE "${_list}")
  endforeach()
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    korvane_autogen_depend_on_sources("${_sub}")
  endforeach()
endfunction()
