# What `cmake --install` puts where, and the packages CPack makes of it: a .deb on Linux, a
# .zip on Windows. Included at the end of the top-level CMakeLists, once every target exists.
include(GNUInstallDirs)

# Packages want 0755 directories whatever the umask of the machine that builds them.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The newest changelog entry names the release: its version, who made it and when. The manual
# pages, the AppStream release and the package take their date and maintainer from there.
set(TOVALISK_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOVALISK_CHANGELOG})
file(STRINGS ${TOVALISK_CHANGELOG} changelog_head LIMIT_COUNT 1)
file(STRINGS ${TOVALISK_CHANGELOG} changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^tovalisk \\(([^-)]+)-([0-9]+)\\) "
   OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "cmake/debian/changelog does not begin with version ${PROJECT_VERSION}")
endif()
set(TOVALISK_DEBIAN_RELEASE ${CMAKE_MATCH_2})
if(NOT changelog_trailer MATCHES "^ -- (.+ <.+>)  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
  message(FATAL_ERROR "cmake/debian/changelog: no maintainer line in the newest entry")
endif()
set(TOVALISK_MAINTAINER "${CMAKE_MATCH_1}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_3} month)
math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
if(month LESS 10)
  set(month 0${month})
endif()
math(EXPR day "${CMAKE_MATCH_2}" OUTPUT_FORMAT DECIMAL)
if(day LESS 10)
  set(day 0${day})
endif()
set(TOVALISK_RELEASE_DATE ${CMAKE_MATCH_4}-${month}-${day})

set(TOVALISK_HOMEPAGE "https://tovalisk.example.org"
    CACHE STRING "Where the project lives; the AppStream data points there for its screenshot")

if(WIN32)
  # The .zip is a folder to unpack and run from: the meter and tovalisk-scan, a README for
  # Windows users, the licences and the screenshot the README shows.
  foreach(program tovalisk tovalisk-scan)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION .)
    endif()
  endforeach()
  # Windows line ends, so that every editor there shows them as lines.
  configure_file(${PROJECT_SOURCE_DIR}/res/README-windows.txt ${CMAKE_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt
                 @ONLY NEWLINE_STYLE WIN32)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/screenshot.png DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  set(installed_programs)
  foreach(program tovalisk tovalisk-scan)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
      list(APPEND installed_programs ${program})
    endif()
  endforeach()
  # A stripped install (`cmake --install --strip`, and every package) also drops the compiler's
  # .comment and .note sections, as Debian's own packages do.
  install(CODE "set(tovalisk_strip \"${CMAKE_STRIP}\")
set(tovalisk_programs \"${installed_programs}\")
set(tovalisk_bindir \"${CMAKE_INSTALL_BINDIR}\")")
  install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP AND tovalisk_strip)
      foreach(program IN LISTS tovalisk_programs)
        execute_process(
          COMMAND ${tovalisk_strip} --remove-section=.comment --remove-section=.note
                  "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${tovalisk_bindir}/${program}"
          COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()
  ]])

  # Software centres find the desktop entry by the AppStream id.
  install(FILES ${PROJECT_SOURCE_DIR}/res/org.tovalisk.tovalisk.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${PROJECT_SOURCE_DIR}/res/tovalisk.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/org.tovalisk.tovalisk.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/org.tovalisk.tovalisk.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size IN LISTS TOVALISK_ICON_SIZES)
    install(FILES ${TOVALISK_ICON_DIR}/tovalisk-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME tovalisk.png)
  endforeach()
  install(FILES ${TOVALISK_ICON_DIR}/tovalisk.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  # The licence in Debian's machine-readable form, a README for the installed programs, the
  # upstream changelog (NEWS, as changelog.gz where Debian looks for it) and the Debian one go
  # where both a package and a plain install keep them, compressed as Debian's tools would.
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/tovalisk)
  set(doc_build ${CMAKE_BINARY_DIR}/doc)
  file(MAKE_DIRECTORY ${doc_build})
  set(doc_outputs)
  foreach(changelog "${PROJECT_SOURCE_DIR}/NEWS;changelog" "${TOVALISK_CHANGELOG};changelog.Debian")
    list(GET changelog 0 from)
    list(GET changelog 1 name)
    add_custom_command(
      OUTPUT ${doc_build}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${from} ${doc_build}/${name}
      COMMAND gzip -9nf ${doc_build}/${name}
      DEPENDS ${from}
      VERBATIM)
    list(APPEND doc_outputs ${doc_build}/${name}.gz)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${doc_outputs}
          DESTINATION ${doc_dir})
  install(FILES ${PROJECT_SOURCE_DIR}/res/README-linux.txt DESTINATION ${doc_dir}
          RENAME README)

  # Manual pages: tovalisk(1) is written by hand; tovalisk-scan(1) is made from the program's
  # own --help, so it follows its options, plus man/tovalisk-scan.h2m for what --help lacks.
  set(man_build ${CMAKE_BINARY_DIR}/man)
  set(man_pages)
  if(TARGET tovalisk)
    configure_file(${PROJECT_SOURCE_DIR}/man/tovalisk.1 ${man_build}/tovalisk.1 @ONLY)
    add_custom_command(
      OUTPUT ${man_build}/tovalisk.1.gz
      COMMAND gzip -9nkf ${man_build}/tovalisk.1
      DEPENDS ${man_build}/tovalisk.1
      VERBATIM)
    list(APPEND man_pages ${man_build}/tovalisk.1.gz)
  endif()
  find_program(TOVALISK_HELP2MAN help2man)
  # Sanitizer builds make no packages, and their leak check could fail the run of --help.
  if(TARGET tovalisk-scan AND TOVALISK_HELP2MAN AND NOT CMAKE_CROSSCOMPILING
     AND TOVALISK_SANITIZE STREQUAL "" AND NOT TOVALISK_FUZZ)
    # help2man dates the page from SOURCE_DATE_EPOCH: the release's date, not the build's.
    execute_process(COMMAND date -u -d "${TOVALISK_RELEASE_DATE} 12:00" +%s
                    OUTPUT_VARIABLE release_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    add_custom_command(
      OUTPUT ${man_build}/tovalisk-scan.1.gz
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${release_epoch} ${TOVALISK_HELP2MAN}
              --no-info --version-string=${PROJECT_VERSION}
              --include=${PROJECT_SOURCE_DIR}/man/tovalisk-scan.h2m
              --output=${man_build}/tovalisk-scan.1 $<TARGET_FILE:tovalisk-scan>
      # help2man makes help's "CSV output:" and "Exit status:" subsections of OPTIONS; a
      # manual page has them as sections of their own.
      COMMAND sed -i -e "s/^\\.SS \"CSV output:\"$/.SH \"CSV OUTPUT\"/"
              -e "s/^\\.SS \"Exit status:\"$/.SH \"EXIT STATUS\"/" ${man_build}/tovalisk-scan.1
      COMMAND gzip -9nkf ${man_build}/tovalisk-scan.1
      DEPENDS tovalisk-scan ${PROJECT_SOURCE_DIR}/man/tovalisk-scan.h2m
      COMMENT "Making tovalisk-scan(1) from its --help"
      VERBATIM)
    list(APPEND man_pages ${man_build}/tovalisk-scan.1.gz)
  elseif(TARGET tovalisk-scan AND NOT TOVALISK_HELP2MAN)
    message(STATUS "help2man not found: tovalisk-scan(1) is not made")
  endif()
  add_custom_target(tovalisk_docs ALL DEPENDS ${man_pages} ${doc_outputs})
  if(man_pages)
    install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME tovalisk)
set(CPACK_PACKAGE_VENDOR "The Tovalisk developers")
set(CPACK_PACKAGE_CONTACT "${TOVALISK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time frequency and level meter for the sound input")
set(CPACK_PACKAGE_DESCRIPTION
    "Tovalisk listens to the default sound input, measures the fundamental frequency\n\
and the peak-to-peak level of the signal, shows the latest values as text and\n\
draws their history as a scrolling chart. tovalisk-scan runs the same\n\
measurement over sound files and prints it as CSV.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TOVALISK_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOVALISK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The libraries the programs link (SDL2, FreeType, fontconfig, FFmpeg's libraries, libsoxr, the
# C++ runtime) are found by dpkg-shlibdeps. The panel's stand-in face is worth having, but the
# text falls back to another fixed-pitch face without it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-terminus-otb")
# tovalisk(1)'s example names the output's monitor source with pactl.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pulseaudio-utils")
set(CPACK_TOVALISK_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_staging.cmake)
# Packing the same build twice gives the same bytes: file times come from the last commit.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_source_date.cmake)
set(CPACK_TOVALISK_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_TOVALISK_RELEASE_DATE ${TOVALISK_RELEASE_DATE})

# The notices of the libraries the Windows programs link (the MinGW runtime's winpthreads, and
# FFmpeg and libsoxr, which scripts/cross-libs builds and writes them for), beside LICENSE.txt
# and with the same Windows line ends.
if(WIN32 AND TOVALISK_THIRD_PARTY_NOTICES)
  file(READ ${TOVALISK_THIRD_PARTY_NOTICES} notices)
  string(REPLACE "\n" "\r\n" notices "${notices}")
  file(WRITE ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt "${notices}")
  install(FILES ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)
endif()

include(CPack)
