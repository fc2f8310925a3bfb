# Run by the release target (cmake/release.cmake): SOURCE, WORK, DIST,
# GENERATOR, CPACK, PYTHON, VERSION, NPM and EMSCRIPTEN_TOOLCHAIN come from
# there.

# The release's commit, and whether the tree is that commit: git answers
# only for a source folder that is the top of its own work tree. A tree
# copied without its .git into another repository would otherwise be read
# as that repository, and dated and named by a commit it is not.
set(commit "")
execute_process(
  COMMAND git -C ${SOURCE} rev-parse --show-toplevel
  OUTPUT_VARIABLE top
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE failed)
if(NOT failed)
  file(REAL_PATH ${top} top)
  file(REAL_PATH ${SOURCE} source_path)
  if(top STREQUAL source_path)
    execute_process(COMMAND git -C ${SOURCE} rev-parse HEAD OUTPUT_VARIABLE commit
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()

# A tree with changes to tracked files is not its commit: its packages
# would have the commit's version and date and other bytes.
set(tree clean)
set(suffix "")
if(commit)
  execute_process(
    COMMAND git -C ${SOURCE} --no-optional-locks -c core.quotePath=false diff --name-only
            --no-renames HEAD --
    OUTPUT_VARIABLE changed
    OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  if(changed)
    string(REPLACE "\n" ", " changed "${changed}")
    if(NOT "$ENV{VOSTREL_ALLOW_DIRTY}" STREQUAL "1")
      message(FATAL_ERROR "The source tree has uncommitted changes to tracked files: ${changed}. "
                          "Commit them, or set VOSTREL_ALLOW_DIRTY=1 to make a release of them "
                          "as ${VERSION}+dirty.")
    endif()
    set(tree "uncommitted changes to ${changed}")
    set(suffix +dirty)
  endif()
else()
  set(commit "none (the source folder is not the top of a git work tree of its own)")
  set(tree "unknown")
endif()

# Every time in the archives is the commit's, unless SOURCE_DATE_EPOCH says
# otherwise; a tree that is not its own git work tree must say.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  if(tree STREQUAL "unknown")
    message(FATAL_ERROR "${SOURCE} is not the top of a git work tree of its own, so no commit "
                        "can date the release. Set SOURCE_DATE_EPOCH to the time of its "
                        "source, in seconds since 1970, to make a release from it.")
  endif()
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
elseif(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\", not a number of seconds "
                      "since 1970.")
endif()
# A ZIP's dates end with 2107 (4354819199), and CMake's numbers with 64 bits.
string(REGEX REPLACE "^0+([0-9])" "\\1" epoch "$ENV{SOURCE_DATE_EPOCH}")
string(LENGTH "${epoch}" digits)
if(digits GREATER 10 OR epoch GREATER 4354819199)
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is $ENV{SOURCE_DATE_EPOCH}, after 2107, the last year a "
                      "ZIP can date.")
endif()
set(version ${VERSION}${suffix})
message(STATUS "Release ${version} dated $ENV{SOURCE_DATE_EPOCH} (SOURCE_DATE_EPOCH)")
# The tests check the packages against the time and version they were given.
file(WRITE ${WORK}/SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}\n")
file(WRITE ${WORK}/VERSION "${version}\n")

set(common -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
           -DVOSTREL_BUILD_TESTS=OFF -DVOSTREL_BUILD_SAMPLES=OFF -DVOSTREL_NOTICES=ON
           -DVOSTREL_PYTHON=${PYTHON} -DVOSTREL_VERSION_SUFFIX=${suffix})
file(MAKE_DIRECTORY ${DIST})
# Packages of an earlier release (or of a +dirty one) would sit beside the
# new ones that SHA256SUMS lists.
file(GLOB earlier ${DIST}/vostrel-*-win64.zip ${DIST}/vostrel-*-linux-x86_64.tar.gz
     ${DIST}/vostrel_*_amd64.deb ${DIST}/vostrel-*-web.zip)
if(earlier)
  file(REMOVE ${earlier})
endif()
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
archive(windows vostrel-${version}-win64.zip)

build(linux -DVOSTREL_STATIC=ON -DVOSTREL_DEBIAN=OFF)
archive(linux vostrel-${version}-linux-x86_64.tar.gz vostrel-${version}-linux-x86_64)

build(deb -DVOSTREL_STATIC=OFF -DVOSTREL_DEBIAN=ON)
set(deb vostrel_${version}_amd64.deb)
file(REMOVE_RECURSE ${WORK}/deb/packages)
# The folders cpack makes for the package take the umask, whatever CMake's
# folder modes say, and a package with a folder of mode 700 in /usr would
# break what is installed there.
execute_process(COMMAND sh -c "umask 022 && exec \"$0\" \"$@\"" ${CPACK}
                        --config ${WORK}/deb/CPackConfig.cmake -B ${WORK}/deb/packages
                WORKING_DIRECTORY ${WORK}/deb COMMAND_ERROR_IS_FATAL ANY)
file(COPY_FILE ${WORK}/deb/packages/${deb} ${DIST}/${deb})
list(APPEND packages ${deb})

# The page: the core built by emcc, in a build of its own, with the page's
# files, the ZIP writer from the npm registry at the version that
# package-lock.json pins (npm ci checks its hash), and the notices of what
# the page carries. emcc's optimizer runs on node with Debian's acorn.
message(STATUS "Release build: web")
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --silent WORKING_DIRECTORY ${SOURCE}
                COMMAND_ERROR_IS_FATAL ANY)
if(DEFINED ENV{NODE_PATH} AND NOT "$ENV{NODE_PATH}" STREQUAL "")
  set(ENV{NODE_PATH} "/usr/share/nodejs:$ENV{NODE_PATH}")
else()
  set(ENV{NODE_PATH} /usr/share/nodejs)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/web -G ${GENERATOR}
                        -DCMAKE_TOOLCHAIN_FILE=${EMSCRIPTEN_TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release
                        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/web COMMAND_ERROR_IS_FATAL ANY)
set(web_tree ${WORK}/web/tree)
file(REMOVE_RECURSE ${web_tree} ${WORK}/web/notices)
execute_process(
  COMMAND ${PYTHON} ${SOURCE}/cmake/provenance.py web ${WORK}/web/notices ${WORK}/web
  COMMAND_ERROR_IS_FATAL ANY)
file(MAKE_DIRECTORY ${web_tree})
foreach(file index.html style.css page.js fflate.js icon.svg vostrel-core.js)
  file(COPY_FILE ${WORK}/web/web/page/${file} ${web_tree}/${file})
endforeach()
file(COPY_FILE ${SOURCE}/LICENSE ${web_tree}/LICENSE)
file(COPY_FILE ${WORK}/web/notices/THIRD-PARTY.md ${web_tree}/THIRD-PARTY.md)
file(COPY ${WORK}/web/notices/licenses DESTINATION ${web_tree})
set(web_zip vostrel-${version}-web.zip)
execute_process(COMMAND ${PYTHON} ${SOURCE}/cmake/archive.py ${DIST}/${web_zip} ${web_tree}
                        vostrel-${version}-web COMMAND_ERROR_IS_FATAL ANY)
list(APPEND packages ${web_zip})

# What made the release, for anyone who builds it again to compare first.
execute_process(
  COMMAND ${PYTHON} ${SOURCE}/cmake/provenance.py buildinfo ${DIST}/BUILDINFO.txt ${version}
          ${commit} ${tree} ${WORK}/windows/notices/tools.txt ${WORK}/linux/notices/tools.txt
          ${WORK}/deb/notices/tools.txt ${WORK}/web/notices/tools.txt COMMAND_ERROR_IS_FATAL ANY)
list(APPEND packages BUILDINFO.txt)

set(sums "")
foreach(package IN LISTS packages)
  file(SHA256 ${DIST}/${package} hash)
  string(APPEND sums "${hash}  ${package}\n")
endforeach()
file(WRITE ${DIST}/SHA256SUMS "${sums}")
message(STATUS "In ${DIST}:\n${sums}")
