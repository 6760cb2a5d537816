# libxlsxwriter 1.1.4, the source of Debian's package (the .orig tarball that Debian's signed
# libxlsxwriter_1.1.4-2.dsc pins by SHA-256), built into this build tree and linked statically.
# Debian's binary package prints numbers with "%.16G", which loses digits (0.1 + 0.2 reads back
# as 0.3); its own USE_DTOA_LIBRARY option prints the round-trip digits instead. Built with its
# Makefile as Debian's build would be, with the system's minizip and zlib (Debian's -dev
# packages) and without the MD5 code, which only images use. PLEXA_XLSXWRITER_SOURCE may name a
# local copy of the tarball (for builds without network access); the hash is checked either way.
include(ExternalProject)
find_package(ZLIB REQUIRED)
# The release wheels' containers lack a minizip package: there the library's own copy is built in.
option(PLEXA_XLSXWRITER_SYSTEM_MINIZIP "Link the system's minizip (as Debian does)" ON)
set(_lxw_flags USE_DTOA_LIBRARY=1 USE_NO_MD5=1)
set(_lxw_links ZLIB::ZLIB)
if(PLEXA_XLSXWRITER_SYSTEM_MINIZIP)
  pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
  list(APPEND _lxw_flags USE_SYSTEM_MINIZIP=1)
  set(_lxw_links PkgConfig::MINIZIP ZLIB::ZLIB)
endif()

set(PLEXA_XLSXWRITER_SOURCE "$ENV{PLEXA_XLSXWRITER_SOURCE}" CACHE STRING
    "Path or URL of libxlsxwriter_1.1.4.orig.tar.gz (default: Debian's archive)")
if(PLEXA_XLSXWRITER_SOURCE)
  set(_lxw_urls "${PLEXA_XLSXWRITER_SOURCE}")
else()
  set(_lxw_pool "deb.debian.org/debian/pool/main/libx/libxlsxwriter/libxlsxwriter_1.1.4.orig.tar.gz")
  set(_lxw_urls "https://${_lxw_pool}" "http://${_lxw_pool}")
endif()

# Hidden symbols: the library's functions stay inside the extension module.
set(_lxw_env "CFLAGS=-O2 -fPIC -fvisibility=hidden")
ExternalProject_Add(xlsxwriter_source
  URL ${_lxw_urls}
  URL_HASH SHA256=b379eb35fdd9c653ebe72485b9c992f612c7ea66f732784457997d6e782f619b
  DOWNLOAD_EXTRACT_TIMESTAMP ON
  BUILD_IN_SOURCE ON
  CONFIGURE_COMMAND ""
  BUILD_COMMAND ${CMAKE_COMMAND} -E env ${_lxw_env} make -s ${_lxw_flags} third_party
        COMMAND ${CMAKE_COMMAND} -E env ${_lxw_env} make -s -C src ${_lxw_flags} libxlsxwriter.a
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS <SOURCE_DIR>/src/libxlsxwriter.a)
ExternalProject_Get_Property(xlsxwriter_source SOURCE_DIR)
file(MAKE_DIRECTORY "${SOURCE_DIR}/include")
add_library(xlsxwriter STATIC IMPORTED)
set_target_properties(xlsxwriter PROPERTIES
  IMPORTED_LOCATION "${SOURCE_DIR}/src/libxlsxwriter.a"
  INTERFACE_INCLUDE_DIRECTORIES "${SOURCE_DIR}/include"
  INTERFACE_LINK_LIBRARIES "${_lxw_links}")
add_dependencies(xlsxwriter xlsxwriter_source)
