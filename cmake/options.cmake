# The build's options and what each one changes in the compiler and linker flags.

option(TOVALISK_BUILD_TESTS "Build the tests" ON)
option(TOVALISK_BUILD_BENCH "Build the benchmarks" ON)
set(TOVALISK_SANITIZE "" CACHE STRING "Sanitizers to build with: address, thread or empty")
option(TOVALISK_FUZZ "Build the libFuzzer targets in tests/fuzz (clang only)" OFF)

# The C and C++ runtimes go into tovalisk.exe, so the one file runs on a plain Windows
# installation (MinGW links them statically in app/).
if(MSVC)
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
endif()

if(TOVALISK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TOVALISK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TOVALISK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TOVALISK_SANITIZE must be address, thread or empty")
endif()

# Coverage instrumentation on everything the fuzz targets reach; the targets themselves link
# libFuzzer's driver (tests/fuzz). Not the depth of the stack: it moves with where the stack
# happens to start, so a seeded run would not walk the same inputs twice.
if(TOVALISK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOVALISK_FUZZ needs clang (configure with the fuzz preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize-coverage=stack-depth)
endif()

# Release builds on Debian and its derivatives take the hardening flags the distribution builds
# its own packages with (stack protector, fortified libc calls, read-only relocations bound at
# start), so the .deb passes as one of them. The optimisation level stays the Release one and no
# debug information is added: nothing here makes a debug-symbols package.
option(TOVALISK_HARDENING "Release builds use the flags of dpkg-buildflags (hardening=+all)" ON)
if(TOVALISK_HARDENING AND CMAKE_BUILD_TYPE STREQUAL "Release" AND TOVALISK_SANITIZE STREQUAL ""
   AND NOT TOVALISK_FUZZ AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  find_program(TOVALISK_DPKG_BUILDFLAGS dpkg-buildflags)
  if(TOVALISK_DPKG_BUILDFLAGS)
    set(hardening_flags)
    foreach(kind CPPFLAGS CXXFLAGS CFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${TOVALISK_DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE flags
        OUTPUT_STRIP_TRAILING_WHITESPACE)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9s]?)$")
      list(JOIN flags " " hardening_flags_${kind})
    endforeach()
    # Before the Release flags on the command line, so that their -O3 and -DNDEBUG still hold.
    string(APPEND CMAKE_C_FLAGS " ${hardening_flags_CPPFLAGS} ${hardening_flags_CFLAGS}")
    string(APPEND CMAKE_CXX_FLAGS " ${hardening_flags_CPPFLAGS} ${hardening_flags_CXXFLAGS}")
    string(APPEND CMAKE_EXE_LINKER_FLAGS " ${hardening_flags_LDFLAGS}")
    string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${hardening_flags_LDFLAGS}")
    message(STATUS "Hardening: ${hardening_flags_CPPFLAGS} ${hardening_flags_CXXFLAGS} ${hardening_flags_LDFLAGS}")
  endif()
endif()
