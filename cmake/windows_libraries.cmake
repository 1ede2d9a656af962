# The Windows build's archive reader: libarchive and the libraries it decompresses with (liblzma,
# libzstd, libbz2), static, as tools/build_windows_libraries.sh builds them from Debian's
# sources, with MinGW's zlib and the system's bcrypt. Linked into each executable whole, so that
# it needs no DLL beyond the system's. Gives the target LibArchive::LibArchive.
set(D88UNPACK_WINDOWS_LIBRARIES ${PROJECT_SOURCE_DIR}/build-windows-deps
    CACHE PATH "Where tools/build_windows_libraries.sh installed the Windows libraries")

set(windows_libraries_script ${PROJECT_SOURCE_DIR}/tools/build_windows_libraries.sh)
set(windows_libraries_stamp ${D88UNPACK_WINDOWS_LIBRARIES}/built-by)
set(windows_libraries_hint
    "run tools/build_windows_libraries.sh ${D88UNPACK_WINDOWS_LIBRARIES} (as root, once, where "
    "apt has no deb-src entry yet), or set D88UNPACK_WINDOWS_LIBRARIES to where it installed them")
if(NOT EXISTS ${windows_libraries_stamp})
  message(FATAL_ERROR "The Windows libraries are not in ${D88UNPACK_WINDOWS_LIBRARIES}: "
                      ${windows_libraries_hint})
endif()
# The script writes the SHA-256 of itself and the toolchain file it built with: libraries made
# by another version of it are made again, not linked.
file(READ ${windows_libraries_script} script_text)
file(READ ${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake toolchain_text)
string(SHA256 expected_stamp "${script_text}${toolchain_text}")
file(STRINGS ${windows_libraries_stamp} found_stamp LIMIT_COUNT 1)
if(NOT found_stamp STREQUAL expected_stamp)
  message(FATAL_ERROR "The Windows libraries in ${D88UNPACK_WINDOWS_LIBRARIES} were built by "
                      "another version of the script: " ${windows_libraries_hint})
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${windows_libraries_stamp}
                                                               ${windows_libraries_script})

set(windows_library_dir ${D88UNPACK_WINDOWS_LIBRARIES}/lib)
# Each decompressor's static library, as libarchive calls it.
foreach(name lzma zstd bz2)
  add_library(WindowsLibraries::${name} STATIC IMPORTED)
  set_target_properties(WindowsLibraries::${name} PROPERTIES
                        IMPORTED_LOCATION ${windows_library_dir}/lib${name}.a)
endforeach()
add_library(LibArchive::LibArchive STATIC IMPORTED)
set_target_properties(LibArchive::LibArchive PROPERTIES
  IMPORTED_LOCATION ${windows_library_dir}/libarchive.a
  INTERFACE_INCLUDE_DIRECTORIES ${D88UNPACK_WINDOWS_LIBRARIES}/include
  # Its header declares the functions for a static library, not for an import library.
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
  # bcrypt: the WinZip AES and HMAC of encrypted zip entries.
  INTERFACE_LINK_LIBRARIES
    "WindowsLibraries::lzma;WindowsLibraries::zstd;WindowsLibraries::bz2;ZLIB::ZLIB;bcrypt")
