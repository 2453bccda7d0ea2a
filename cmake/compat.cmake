# What src/compat.h and src/compat_md.h fall back for, found by checks of
# the target rather than by its name. TRELLMOX_COMPAT_FORCE takes every
# fallback that can run here, as if the target lacked the call; CI runs
# the whole suite so. Sets trellmox_compat_definitions, the digest
# library's target trellmox_md, and trellmox_bind_now and trellmox_relro,
# the link options for immediate binding and read-only relocations.
include(CheckCXXSourceCompiles)
include(CheckCXXSymbolExists)
include(CheckIncludeFileCXX)
include(CheckLinkerFlag)

option(TRELLMOX_COMPAT_FORCE
    "Use every fallback of src/compat.h that can run here" OFF)
set(force ${TRELLMOX_COMPAT_FORCE})
set(trellmox_compat_definitions "")

check_cxx_symbol_exists(ppoll poll.h TRELLMOX_HAVE_PPOLL)
check_cxx_symbol_exists(explicit_bzero string.h TRELLMOX_HAVE_EXPLICIT_BZERO)
set(CMAKE_REQUIRED_DEFINITIONS -D__STDC_WANT_LIB_EXT1__=1)
check_cxx_symbol_exists(memset_s string.h TRELLMOX_HAVE_MEMSET_S)
unset(CMAKE_REQUIRED_DEFINITIONS)
check_cxx_symbol_exists(MSG_NOSIGNAL sys/socket.h TRELLMOX_HAVE_MSG_NOSIGNAL)
check_cxx_symbol_exists(SO_NOSIGPIPE sys/socket.h TRELLMOX_HAVE_SO_NOSIGPIPE)
if(force OR NOT TRELLMOX_HAVE_PPOLL)
  list(APPEND trellmox_compat_definitions TRELLMOX_NO_PPOLL)
endif()
if(force OR NOT TRELLMOX_HAVE_EXPLICIT_BZERO)
  list(APPEND trellmox_compat_definitions TRELLMOX_NO_EXPLICIT_BZERO)
endif()
if(force OR NOT TRELLMOX_HAVE_MSG_NOSIGNAL)
  list(APPEND trellmox_compat_definitions TRELLMOX_NO_MSG_NOSIGNAL)
endif()
# What the fallbacks are made of, where the target has it; they are built
# in every build.
foreach(have TRELLMOX_HAVE_MEMSET_S TRELLMOX_HAVE_SO_NOSIGPIPE)
  if(${have})
    list(APPEND trellmox_compat_definitions ${have})
  endif()
endforeach()

# The digests: libmd as pkg-config knows it; else the headers, and the
# library that holds MD5Init: the C library itself (OpenBSD) or libmd
# (FreeBSD's base system, which has no pkg-config entry for it).
add_library(trellmox_md INTERFACE)
if(NOT force)
  find_package(PkgConfig QUIET)
endif()
if(PKG_CONFIG_FOUND)
  pkg_check_modules(LIBMD QUIET IMPORTED_TARGET libmd)
endif()
if(LIBMD_FOUND)
  target_link_libraries(trellmox_md INTERFACE PkgConfig::LIBMD)
  set(CMAKE_REQUIRED_INCLUDES ${LIBMD_INCLUDE_DIRS})
  set(CMAKE_REQUIRED_LIBRARIES PkgConfig::LIBMD)
else()
  find_path(TRELLMOX_MD5_INCLUDE md5.h)
  if(NOT TRELLMOX_MD5_INCLUDE)
    message(FATAL_ERROR "no <md5.h>: install libmd (libmd-dev)")
  endif()
  set(CMAKE_REQUIRED_INCLUDES ${TRELLMOX_MD5_INCLUDE})
  check_cxx_symbol_exists(MD5Init "sys/types.h;md5.h" TRELLMOX_MD_IN_LIBC)
  if(NOT TRELLMOX_MD_IN_LIBC)
    find_library(TRELLMOX_LIBMD md)
    if(NOT TRELLMOX_LIBMD)
      message(FATAL_ERROR "<md5.h>, but MD5Init in no library: install libmd")
    endif()
    target_link_libraries(trellmox_md INTERFACE ${TRELLMOX_LIBMD})
    set(CMAKE_REQUIRED_LIBRARIES ${TRELLMOX_LIBMD})
  endif()
  target_include_directories(trellmox_md INTERFACE ${TRELLMOX_MD5_INCLUDE})
endif()
check_include_file_cxx(sha1.h TRELLMOX_HAVE_SHA1_H)
check_include_file_cxx(sha.h TRELLMOX_HAVE_SHA_H)
if(TRELLMOX_HAVE_SHA_H AND (force OR NOT TRELLMOX_HAVE_SHA1_H))
  list(APPEND trellmox_compat_definitions TRELLMOX_MD_SHA_H)
elseif(NOT TRELLMOX_HAVE_SHA1_H)
  message(FATAL_ERROR "neither <sha1.h> nor <sha.h>: install libmd")
endif()
check_cxx_source_compiles("
#include <sys/types.h>
#include <stddef.h>
#include <md5.h>
template <class C, class P> int f(void (*)(C *, P, size_t)) { return 0; }
int main() { return f(MD5Update); }" TRELLMOX_MD5_UPDATE_SIZE_T)
if(force OR NOT TRELLMOX_MD5_UPDATE_SIZE_T)
  list(APPEND trellmox_compat_definitions TRELLMOX_MD5_UPDATE_UINT)
endif()
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)

# Immediate binding and read-only relocations by the linker's own means:
# -z now and -z relro where it takes them (GNU ld, gold, lld), else
# Apple's -bind_at_load, whose read-only data needs no flag.
check_linker_flag(C LINKER:-z,now TRELLMOX_LINKER_Z_NOW)
check_linker_flag(C LINKER:-z,relro TRELLMOX_LINKER_Z_RELRO)
if(TRELLMOX_LINKER_Z_NOW)
  set(trellmox_bind_now LINKER:-z,now)
else()
  check_linker_flag(C LINKER:-bind_at_load TRELLMOX_LINKER_BIND_AT_LOAD)
  if(NOT TRELLMOX_LINKER_BIND_AT_LOAD)
    message(FATAL_ERROR "the linker binds no call at start-up: the lazy "
        "binder would save registers that hold password bytes")
  endif()
  set(trellmox_bind_now LINKER:-bind_at_load)
endif()
set(trellmox_relro "")
if(TRELLMOX_LINKER_Z_RELRO)
  set(trellmox_relro LINKER:-z,relro)
endif()
if(trellmox_compat_definitions)
  message(STATUS "Fallbacks (src/compat.h): ${trellmox_compat_definitions}")
endif()
