# Libraries from Debian packages (scripts/deps installs them).
find_package(Threads REQUIRED)
# RapidJSON decodes the release documents on both systems. It is header-only and sits in the
# host's /usr/include (the package is architecture-independent).
if(NOT EXISTS "/usr/include/rapidjson/document.h")
  message(FATAL_ERROR "RapidJSON headers not found: install rapidjson-dev (scripts/deps)")
endif()
if(WIN32)
  # The Windows build links everything statically: libgcrypt (Ed25519; LGPL-2.1+, see the
  # README) with libgpg-error, and zlib (gzip bodies), from Debian's MinGW-w64 packages.
  # The rest is the system's own: WinHTTP, CryptoAPI, BCrypt, Win32.
  find_library(VESK_GCRYPT_LIBRARY NAMES libgcrypt.a REQUIRED)
  find_library(VESK_GPG_ERROR_LIBRARY NAMES libgpg-error.a REQUIRED)
  find_library(VESK_ZLIB_LIBRARY NAMES libz.a REQUIRED)
  find_path(VESK_GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
  set(VESK_GCRYPT_LIBRARIES ${VESK_GCRYPT_LIBRARY} ${VESK_GPG_ERROR_LIBRARY} ws2_32)
  # The host's /usr/include must not be on the cross compiler's path as a whole: a folder of
  # our own holds a link to RapidJSON alone.
  set(VESK_RAPIDJSON_INCLUDE_DIR "${CMAKE_BINARY_DIR}/rapidjson-include")
  file(MAKE_DIRECTORY "${VESK_RAPIDJSON_INCLUDE_DIR}")
  file(CREATE_LINK "/usr/include/rapidjson" "${VESK_RAPIDJSON_INCLUDE_DIR}/rapidjson" SYMBOLIC)
  return()
endif()
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
# zlib inflates the compressed copies of chunks (the Windows build links its own, above).
find_package(ZLIB REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
