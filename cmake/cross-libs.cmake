# A MinGW cross build takes FFmpeg's decoding libraries and libsoxr from scripts/cross-libs,
# which builds them once from Debian's sources into a cache outside the build tree (the first
# configure takes a few minutes, later ones a moment). pkg-config then looks there and nowhere
# else, so the same pkg_check_modules calls find Debian's libraries in a Linux build and these
# in a Windows one. TOVALISK_CROSS_LIBS names another prefix of the same layout instead.
if(NOT (CMAKE_CROSSCOMPILING AND MINGW))
  return()
endif()

set(TOVALISK_CROSS_LIBS "" CACHE PATH
    "Prefix of cross-built FFmpeg and libsoxr (lib/pkgconfig inside); empty: scripts/cross-libs")
if(TOVALISK_CROSS_LIBS)
  set(tovalisk_cross_prefix ${TOVALISK_CROSS_LIBS})
else()
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/cross-libs
                  OUTPUT_VARIABLE tovalisk_cross_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE cross_libs_result)
  if(NOT cross_libs_result EQUAL 0)
    message(FATAL_ERROR "scripts/cross-libs failed (${cross_libs_result}); its messages are above")
  endif()
  # A new pin or toolchain file means other libraries.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/scripts/cross-libs ${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake)
endif()
if(NOT EXISTS ${tovalisk_cross_prefix}/lib/pkgconfig/libavformat.pc)
  message(FATAL_ERROR "no lib/pkgconfig/libavformat.pc in '${tovalisk_cross_prefix}'")
endif()
message(STATUS "Cross-built FFmpeg and libsoxr: ${tovalisk_cross_prefix}")
set(ENV{PKG_CONFIG_LIBDIR} ${tovalisk_cross_prefix}/lib/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
# Where find_library, which pkg_check_modules uses for its imported targets, may look.
list(APPEND CMAKE_FIND_ROOT_PATH ${tovalisk_cross_prefix})
# The notices of what the Windows programs link, for the .zip.
set(TOVALISK_THIRD_PARTY_NOTICES ${tovalisk_cross_prefix}/share/THIRD-PARTY-NOTICES.txt)
