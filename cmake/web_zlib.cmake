# zlib for the page, compiled by emcc from Debian's own source package of
# the zlib the native builds link, so that the page's inflate is theirs and
# nothing comes from elsewhere. The source is unpacked once per build tree.
set(VOSTREL_ZLIB_SOURCE "${PROJECT_BINARY_DIR}/_deps/zlib"
    CACHE PATH "Debian's zlib source, unpacked (fetched when missing)")
if(NOT EXISTS "${VOSTREL_ZLIB_SOURCE}/inflate.c")
  message(STATUS "Fetching Debian's zlib source into ${VOSTREL_ZLIB_SOURCE}")
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/cmake/debian_source.sh" zlib1g
                          "${VOSTREL_ZLIB_SOURCE}" COMMAND_ERROR_IS_FATAL ANY)
endif()
file(READ "${VOSTREL_ZLIB_SOURCE}/.debian-version" vostrel_zlib_version)
string(STRIP "${vostrel_zlib_version}" vostrel_zlib_version)

enable_language(C)
# What inflating and its CRC-32 need, and nothing of gzip's file functions.
add_library(web_zlib STATIC)
foreach(source adler32 crc32 inffast inflate inftrees zutil)
  target_sources(web_zlib PRIVATE "${VOSTREL_ZLIB_SOURCE}/${source}.c")
endforeach()
target_include_directories(web_zlib SYSTEM PUBLIC "${VOSTREL_ZLIB_SOURCE}")
# Reproducible: no build folder's path in the objects.
target_compile_options(web_zlib PRIVATE -ffile-prefix-map=${VOSTREL_ZLIB_SOURCE}/=zlib/)
add_library(ZLIB::ZLIB ALIAS web_zlib)
