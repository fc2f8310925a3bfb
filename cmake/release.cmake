# The release: `cmake --workflow --preset release` (or ./build.sh release)
# builds the Windows exe, the static and the dynamic Linux executables and
# the page, each in a build of its own under this build folder, and fills
# VOSTREL_DIST_DIR with their ZIP, tarball, Debian package and the page's
# ZIP, and a SHA256SUMS over them.
# Its tests check what the packages hold and that a second and a third
# build, in other folders and at other times, give the same bytes.

set(VOSTREL_DIST_DIR ${PROJECT_SOURCE_DIR}/dist CACHE PATH "Where the release packages go")

find_program(VOSTREL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VOSTREL_PYTHON)
  find_program(VOSTREL_PYTHON NAMES python3 REQUIRED)
endif()
# The page's build: Debian's emscripten, and npm for the ZIP writer.
find_program(VOSTREL_NPM npm REQUIRED)
set(VOSTREL_EMSCRIPTEN_TOOLCHAIN /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
    CACHE FILEPATH "The toolchain file of Debian's emscripten, for the page")
if(NOT EXISTS ${VOSTREL_EMSCRIPTEN_TOOLCHAIN})
  message(FATAL_ERROR "${VOSTREL_EMSCRIPTEN_TOOLCHAIN} is missing: the page is built with "
                      "Debian's emscripten (./build.sh release installs it).")
endif()
add_custom_target(
  release ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DWORK=${CMAKE_BINARY_DIR}
          -DDIST=${VOSTREL_DIST_DIR} "-DGENERATOR=${CMAKE_GENERATOR}" -DCPACK=${CMAKE_CPACK_COMMAND}
          -DPYTHON=${VOSTREL_PYTHON} -DVERSION=${PROJECT_VERSION} -DNPM=${VOSTREL_NPM}
          -DEMSCRIPTEN_TOOLCHAIN=${VOSTREL_EMSCRIPTEN_TOOLCHAIN}
          -P ${PROJECT_SOURCE_DIR}/cmake/make_release.cmake
  USES_TERMINAL
  VERBATIM)

enable_testing()
# The time the packages were dated and the version they were given, as the
# release target wrote them down.
set(vostrel_epoch ${CMAKE_BINARY_DIR}/SOURCE_DATE_EPOCH)
set(vostrel_version_file ${CMAKE_BINARY_DIR}/VERSION)
add_test(NAME packages COMMAND ${VOSTREL_PYTHON} ${PROJECT_SOURCE_DIR}/tests/release/packages.py
                               ${VOSTREL_DIST_DIR} ${vostrel_version_file} ${vostrel_epoch})
add_test(NAME lintian COMMAND ${VOSTREL_PYTHON} ${PROJECT_SOURCE_DIR}/tests/release/lintian.py
                              ${VOSTREL_DIST_DIR} ${vostrel_version_file})
add_test(NAME reproducible COMMAND ${PROJECT_SOURCE_DIR}/tests/release/reproducible.sh
                                   ${VOSTREL_DIST_DIR} ${vostrel_epoch})
add_test(NAME source_state COMMAND ${PROJECT_SOURCE_DIR}/tests/release/source_state.sh)
set_tests_properties(reproducible source_state PROPERTIES TIMEOUT 1800)
