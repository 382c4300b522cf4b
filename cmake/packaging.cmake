# Installing and packaging: `cmake --install` puts the tool, its manual page,
# the README, the licence and the completions in the usual places;
# `cpack -G DEB` and `cpack -G RPM` make a Debian package and an RPM of a
# Linux build, and `cpack -G ZIP` a zip of a Windows one.
include(GNUInstallDirs)

if(WIN32)
  # A zip that is unpacked and used where it lies: all side by side, the
  # licence as a text file Windows opens.
  install(TARGETS tracestamp RUNTIME DESTINATION .)
  install(FILES README.md completions/tracestamp.ps1 lnav/tracestamp.json DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  # The guide, where README's link to docs/guide.md finds it.
  install(FILES docs/guide.md DESTINATION docs)
  install(DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/zoneinfo DESTINATION .)
else()
  install(TARGETS tracestamp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The guide, where README's link to docs/guide.md finds it.
  install(FILES docs/guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
  # Where each shell looks for completions that packages bring.
  install(FILES completions/tracestamp.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tracestamp)
  install(FILES completions/_tracestamp DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  install(FILES completions/tracestamp.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  # The log viewer lnav's format for the copies, where Debian's lnav reads
  # formats of the whole system: the packages' alone, as /etc is not under
  # the install prefix (from source, `lnav -i lnav/tracestamp.json`).
  install(FILES lnav/tracestamp.json DESTINATION /etc/lnav/formats/tracestamp
          COMPONENT lnav EXCLUDE_FROM_ALL)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles
       "/etc/lnav/formats/tracestamp/tracestamp.json\n")
  configure_file(docs/tracestamp.1.in tracestamp.1 @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tracestamp.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)

  # What Debian asks of a package beyond that: the manual page and the
  # changelog compressed (without a time stamp, so that the package is the
  # same from one build to the next) and the copyright file. Only the
  # package has them; a plain install keeps the manual page readable as it is.
  configure_file(packaging/changelog.in changelog @ONLY)
  configure_file(packaging/copyright.in debian/copyright @ONLY)
  set(debian_files ${CMAKE_CURRENT_BINARY_DIR}/debian/tracestamp.1.gz
                   ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
  add_custom_command(
    OUTPUT ${debian_files}
    COMMAND ${CMAKE_COMMAND} -E make_directory debian
    COMMAND gzip -9n -c tracestamp.1 > debian/tracestamp.1.gz
    COMMAND gzip -9n -c changelog > debian/changelog.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/tracestamp.1 ${CMAKE_CURRENT_BINARY_DIR}/changelog
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    VERBATIM)
  add_custom_target(debian_files ALL DEPENDS ${debian_files})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/tracestamp.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT compressed_manual EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
                ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME tracestamp)
set(CPACK_PACKAGE_VENDOR ${TRACESTAMP_VENDOR})
set(CPACK_PACKAGE_CONTACT "The tracestamp authors <tracestamp@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stamp DSP traces with wall-clock times of day")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)

set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The lnav format in /etc is a configuration file: an edited one is kept.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  # dpkg-shlibdeps looks the libraries up among the installed packages of
  # this machine's own architecture; a cross build says what the tool needs
  # itself: the C library (pthreads are part of it since 2.34) and zlib;
  # and, as every build, the zone data --tz and the system's zone read.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), zlib1g (>= 1:1.2.0), tzdata")
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  endif()
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The zone data --tz and the system's zone read, which no library
  # dependency brings.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "tzdata")
endif()
# The extended description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A host dumps the trace of a digital signal processor as text: each timed
line carries only a time relative to the trace's zero, and one anchor line
near the end says when the dump was taken. tracestamp finds the anchor,
fixes the wall-clock time of the trace's zero, and writes a copy beside
the trace with every timed line preceded by its time of day. It streams
traces of any size in fixed memory, about as fast as a plain copy. The
copy is written beside the older one and renamed into place whole, so a
run that fails or is stopped, or a power cut, leaves the older copy as it
was; gzip and UTF-16 traces are read as the text they hold.")
# The tool, its README and licence, and Debian's own files, in one package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

# The RPM, for Fedora, RHEL and their kin: the tool, its compressed manual
# page, the README, the licence and the completions, in one package. It
# owns none of the system's folders.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_SUMMARY "Stamp DSP traces with wall-clock times of day")
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_RPM_PACKAGE_URL "https://example.org/tracestamp")
set(CPACK_RPM_PACKAGE_RELEASE 1)
# The zone data --tz and the system's zone read.
set(CPACK_RPM_PACKAGE_REQUIRES "tzdata")
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_USER_FILELIST "%config(noreplace) /etc/lnav/formats/tracestamp/tracestamp.json")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /etc/lnav /etc/lnav/formats /usr/share/doc /usr/share/man /usr/share/man/man1 /usr/share/bash-completion
    /usr/share/bash-completion/completions /usr/share/zsh /usr/share/zsh/vendor-completions
    /usr/share/fish /usr/share/fish/vendor_completions.d)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_RPM_PACKAGE_ARCHITECTURE aarch64)
endif()
# Which parts each generator packs: Debian's own files in the .deb, the
# plain manual page in the RPM.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package_parts.cmake)

set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
if(WIN32)
  set(CPACK_SYSTEM_NAME win64)
endif()

include(CPack)

# The Windows installer, made by NSIS's makensis (Debian's nsis package) as
# the target `installer`: tracestamp-VERSION-win64-setup.exe beside the zip.
if(WIN32)
  find_program(MAKENSIS_PROGRAM makensis)
  if(MAKENSIS_PROGRAM)
    set(INSTALLER_PATH ${CMAKE_CURRENT_BINARY_DIR}/tracestamp-${PROJECT_VERSION}-win64-setup.exe)
    set(TOOL_PATH ${CMAKE_CURRENT_BINARY_DIR}/installer/tracestamp.exe)
    configure_file(packaging/tracestamp.nsi.in installer/tracestamp.nsi @ONLY)
    add_custom_command(
      OUTPUT ${INSTALLER_PATH}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tracestamp> ${TOOL_PATH}
      COMMAND ${CMAKE_STRIP} ${TOOL_PATH}
      COMMAND ${MAKENSIS_PROGRAM} -V2 installer/tracestamp.nsi
      DEPENDS tracestamp zone_data ${CMAKE_CURRENT_BINARY_DIR}/installer/tracestamp.nsi README.md
              LICENSE
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      VERBATIM)
    add_custom_target(installer DEPENDS ${INSTALLER_PATH})
  endif()
endif()
