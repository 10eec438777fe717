# The Debian packages, made by CPack's DEB generator from the install
# components: korvane-updater (the updater and its translations) and
# korvane-pack (the release engineers' tool). scripts/package builds them.
#
# Each package carries its copyright file and changelog in
# /usr/share/doc/<package>/ and its lintian overrides, and korvane-pack its
# manual page. Dependencies
# are computed from the binaries with dpkg-shlibdeps; the binaries are
# stripped.

set(_packaging "${PROJECT_SOURCE_DIR}/packaging")
set(_packaging_out "${PROJECT_BINARY_DIR}/packaging")
set(KORVANE_PACKAGE_RELEASE 1)
set(_package_version "${PROJECT_VERSION}-${KORVANE_PACKAGE_RELEASE}")

# The changelog's newest entry must name the version being packaged.
file(STRINGS "${_packaging}/changelog" _changelog_head LIMIT_COUNT 1)
if(NOT _changelog_head MATCHES "^korvane-updater \\(${_package_version}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${_changelog_head}\"; "
    "add an entry for ${_package_version} at the top")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_packaging}/changelog")

# gzip -9n: no name or time stamp in the compressed files, as Debian wants.
find_program(KORVANE_GZIP gzip REQUIRED)
function(korvane_gzip_file source output)
  get_filename_component(_name "${output}" NAME_WLE)
  get_filename_component(_dir "${output}" DIRECTORY)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_dir}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${_dir}/${_name}"
    COMMAND "${KORVANE_GZIP}" -9nf "${_dir}/${_name}"
    DEPENDS "${source}"
    VERBATIM)
endfunction()

korvane_gzip_file("${_packaging}/changelog" "${_packaging_out}/changelog.Debian.gz")
korvane_gzip_file("${_packaging}/korvane-pack.1" "${_packaging_out}/man/korvane-pack.1.gz")
add_custom_target(korvane_packaging_files ALL DEPENDS
  "${_packaging_out}/changelog.Debian.gz" "${_packaging_out}/man/korvane-pack.1.gz")

foreach(_component korvane-updater korvane-pack)
  install(FILES "${_packaging}/copyright" "${_packaging_out}/changelog.Debian.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${_component}" COMPONENT ${_component})
  # Each override is justified in its file.
  install(FILES "${_packaging}/${_component}.lintian-overrides"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME ${_component} COMPONENT ${_component})
endforeach()
install(FILES "${_packaging_out}/man/korvane-pack.1.gz"
  DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT korvane-pack)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane-updater)
set(CPACK_PACKAGE_VENDOR "Korvane Software")
set(CPACK_PACKAGE_CONTACT "Korvane Software <support@korvane.example>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL korvane-updater korvane-pack)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KORVANE_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE korvane-updater)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.korvane.example/")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_KORVANE-UPDATER_PACKAGE_NAME korvane-updater)
set(CPACK_DEBIAN_KORVANE-UPDATER_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_KORVANE-UPDATER_DESCRIPTION "desktop updater of the Korvane Reader PDF viewer
Korvane Reader starts this program when the user asks for an update check or
on its own schedule. It asks the Korvane update service which modules of the
reader are available, shows what it found, downloads the chosen packages,
checks their signatures, unpacks them and starts the installer each package
carries. Its windows speak English, Chinese (China and Taiwan), Japanese and
Korean.")

set(CPACK_DEBIAN_KORVANE-PACK_PACKAGE_NAME korvane-pack)
set(CPACK_DEBIAN_KORVANE-PACK_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_KORVANE-PACK_DESCRIPTION "build, sign and check update packages of Korvane Reader
The release engineers' tool for the Korvane update service: it makes Ed25519
key pairs, builds update packages from a folder, lists and extracts them,
signs and verifies them, and writes and checks the signed reply of the
update service. It reads packages with the updater's own code, so what it
accepts the updater accepts.")

include(CPack)
