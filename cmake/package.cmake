# What an install holds. On Windows it is the folder to unzip beside the
# ROMs: the exe and its documents, LICENSE, THIRD-PARTY.md and CHANGELOG.md.
# On Linux it is a prefix: bin/vostrel, the manual page in share/man/man1,
# the bash completion in share/bash-completion/completions and the
# documents in share/doc/vostrel; with VOSTREL_DEBIAN, laid out for the
# Debian package that cpack then makes, with Debian's copyright file in
# place of LICENSE and the documents as Debian keeps them.

# Folders that an install makes get these modes, not what the umask leaves.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The release's builds (VOSTREL_NOTICES) ship THIRD-PARTY.md with the table
# of the Debian packages that each one linked in, and the licence texts
# those ask to go with the program, both made here by cmake/provenance.py;
# any other install ships the source's THIRD-PARTY.md as it is.
option(VOSTREL_NOTICES "Ship the versions and licence texts of the libraries linked in" OFF)
if(WIN32)
  set(vostrel_doc_dir .)
else()
  set(vostrel_doc_dir share/doc/vostrel)
endif()
if(VOSTREL_NOTICES)
  find_program(VOSTREL_PYTHON python3 REQUIRED)
  if(WIN32)
    set(flavour windows)
  elseif(VOSTREL_STATIC)
    set(flavour static)
  else()
    set(flavour dynamic)
  endif()
  set(vostrel_notices ${CMAKE_CURRENT_BINARY_DIR}/notices)
  file(REMOVE_RECURSE ${vostrel_notices})
  execute_process(
    COMMAND ${VOSTREL_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/provenance.py notices ${flavour}
            ${vostrel_notices} ${CMAKE_CXX_COMPILER} ${CMAKE_LINKER} ${CMAKE_OBJCOPY}
            ${ZLIB_LIBRARY_RELEASE} ${CMAKE_RC_COMPILER} COMMAND_ERROR_IS_FATAL ANY)
  set(vostrel_third_party ${vostrel_notices}/THIRD-PARTY.md)
  file(GLOB vostrel_licences ${vostrel_notices}/licenses/*)
  if(vostrel_licences)
    install(FILES ${vostrel_licences} DESTINATION ${vostrel_doc_dir}/licenses)
  endif()
else()
  set(vostrel_third_party ${PROJECT_SOURCE_DIR}/THIRD-PARTY.md)
endif()

if(WIN32)
  install(TARGETS vostrel RUNTIME DESTINATION .)
  install(FILES README.md LICENSE CHANGELOG.md ${vostrel_third_party} DESTINATION .)
  return()
endif()

option(VOSTREL_DEBIAN "Install as the Debian package does, and let cpack make it" OFF)

install(TARGETS vostrel RUNTIME DESTINATION bin)

# The manual page compressed, as Debian keeps them, with no name or time in
# the gzip header.
find_program(VOSTREL_GZIP gzip REQUIRED)
set(vostrel_manual ${CMAKE_CURRENT_BINARY_DIR}/vostrel.1.gz)
add_custom_command(
  OUTPUT ${vostrel_manual}
  COMMAND ${VOSTREL_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/doc/vostrel.1 > ${vostrel_manual}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/vostrel.1)
add_custom_target(manual_page ALL DEPENDS ${vostrel_manual})
# Built with the program, so that an install after any build has it.
add_dependencies(vostrel manual_page)
install(FILES ${vostrel_manual} DESTINATION share/man/man1)
# bash-completion loads it by the command's name when vostrel is first
# completed.
install(FILES completion/vostrel.bash DESTINATION share/bash-completion/completions
        RENAME vostrel)

if(NOT VOSTREL_DEBIAN)
  install(FILES README.md LICENSE CHANGELOG.md ${vostrel_third_party} DESTINATION ${vostrel_doc_dir})
  return()
endif()

# The package's name and address, in its control file and its changelog.
set(VOSTREL_MAINTAINER "vostrel <vostrel@users.noreply.invalid>"
    CACHE STRING "The Debian package's maintainer: a name and an address")

# Debian's copyright file, in its machine-readable form, made from LICENSE
# so that the two can not drift apart.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence that this build knows how to quote")
endif()
set(holder "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" terms "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " terms "${terms}")
set(vostrel_copyright ${CMAKE_CURRENT_BINARY_DIR}/copyright)
file(WRITE ${vostrel_copyright}
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: vostrel\n\n"
     "Files: *\n"
     "Copyright: ${holder}\n"
     "License: Expat\n"
     " ${terms}\n")
install(FILES ${vostrel_copyright} doc/README.Debian DESTINATION ${vostrel_doc_dir})

# The changelog, and the documents over 4 KiB (README, THIRD-PARTY.md),
# compressed as dh_compress leaves them, with no name or time in the gzip
# header; the changelog in Debian's own format, made from CHANGELOG.md.
find_program(VOSTREL_PYTHON python3 REQUIRED)
set(vostrel_readme ${CMAKE_CURRENT_BINARY_DIR}/README.md.gz)
set(vostrel_third_party_gz ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY.md.gz)
set(vostrel_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
add_custom_command(
  OUTPUT ${vostrel_readme} ${vostrel_third_party_gz} ${vostrel_changelog}.gz
  COMMAND ${VOSTREL_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/README.md > ${vostrel_readme}
  COMMAND ${VOSTREL_GZIP} -9 -n -c ${vostrel_third_party} > ${vostrel_third_party_gz}
  COMMAND ${VOSTREL_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.py
          ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${vostrel_changelog} ${vostrel_version}
          ${VOSTREL_MAINTAINER}
  COMMAND ${VOSTREL_GZIP} -9 -n -f ${vostrel_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${vostrel_third_party} ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.py
  VERBATIM)
add_custom_target(debian_documents ALL DEPENDS ${vostrel_readme} ${vostrel_third_party_gz}
                                               ${vostrel_changelog}.gz)
add_dependencies(vostrel debian_documents)
install(FILES ${vostrel_readme} ${vostrel_third_party_gz} ${vostrel_changelog}.gz
        DESTINATION ${vostrel_doc_dir})
# The folder that the template goes in for every user (README.Debian says
# so); the package only makes it.
install(DIRECTORY DESTINATION share/vostrel)

# cpack's Debian package lists its files in order, owned by root, dated
# SOURCE_DATE_EPOCH (cmake/make_release.cmake sets it from the commit).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_PACKAGE_CONTACT "${VOSTREL_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${vostrel_version})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "vostrel writes a GameCube DOL executable that carries a Sega Master System\n"
       "or Game Gear ROM, from a template DOL that an emulator build provides. It\n"
       "converts one ROM through a short dialogue, or a whole collection into a\n"
       "folder in one step.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C and C++ libraries, at the versions this build needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
