# Run by the release target (cmake/release.cmake): SOURCE, WORK, DIST,
# GENERATOR, CPACK, PYTHON and VERSION come from there.

# Every time in the archives is the commit's, unless SOURCE_DATE_EPOCH says
# otherwise (a source tree without its history must say).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C ${SOURCE} log -1 --format=%ct
    OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE why
    ERROR_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "git can not tell when the commit of ${SOURCE} was made (${why}). "
                        "Set SOURCE_DATE_EPOCH to that time, in seconds since 1970, to make "
                        "a release from it.")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
message(STATUS "Release packages dated $ENV{SOURCE_DATE_EPOCH} (SOURCE_DATE_EPOCH)")
# The tests check the packages against the time they were given.
file(WRITE ${WORK}/SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}\n")

set(common -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
           -DVOSTREL_BUILD_TESTS=OFF -DVOSTREL_BUILD_SAMPLES=OFF)
file(MAKE_DIRECTORY ${DIST})
set(packages "")

# build(NAME CACHE_ARGUMENT...): configures and builds one release build in
# WORK/NAME.
function(build name)
  message(STATUS "Release build: ${name}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${name} ${common} ${ARGN}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/${name} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# archive(NAME PACKAGE [TOP]): installs build NAME and packs it as DIST/PACKAGE.
function(archive name package)
  set(tree ${WORK}/${name}/tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${WORK}/${name} --prefix ${tree}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${PYTHON} ${SOURCE}/cmake/archive.py ${DIST}/${package} ${tree} ${ARGN}
                  COMMAND_ERROR_IS_FATAL ANY)
  set(packages ${packages} ${package} PARENT_SCOPE)
endfunction()

build(windows -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/mingw-w64-x86_64.cmake)
archive(windows vostrel-${VERSION}-win64.zip)

build(linux -DVOSTREL_STATIC=ON -DVOSTREL_DEBIAN=OFF)
archive(linux vostrel-${VERSION}-linux-x86_64.tar.gz vostrel-${VERSION}-linux-x86_64)

build(deb -DVOSTREL_STATIC=OFF -DVOSTREL_DEBIAN=ON)
set(deb vostrel_${VERSION}_amd64.deb)
file(REMOVE_RECURSE ${WORK}/deb/packages)
# The folders cpack makes for the package take the umask, whatever CMake's
# folder modes say, and a package with a folder of mode 700 in /usr would
# break what is installed there.
execute_process(COMMAND sh -c "umask 022 && exec \"$0\" \"$@\"" ${CPACK}
                        --config ${WORK}/deb/CPackConfig.cmake -B ${WORK}/deb/packages
                WORKING_DIRECTORY ${WORK}/deb COMMAND_ERROR_IS_FATAL ANY)
file(COPY_FILE ${WORK}/deb/packages/${deb} ${DIST}/${deb})
list(APPEND packages ${deb})

set(sums "")
foreach(package IN LISTS packages)
  file(SHA256 ${DIST}/${package} hash)
  string(APPEND sums "${hash}  ${package}\n")
endforeach()
file(WRITE ${DIST}/SHA256SUMS "${sums}")
message(STATUS "In ${DIST}:\n${sums}")
