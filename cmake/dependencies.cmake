# Outside libraries, as imported targets: ks::gcrypt, ks::zlib, ks::http.
if(WIN32)
  # libgcrypt's entropy gatherer imports USER32 functions, which would put
  # user32.dll in the import table. The program must load user32.dll only
  # when it has a window to talk to, so those imports go through a
  # delay-load library built here from the system import library.
  include(${CMAKE_CURRENT_LIST_DIR}/user32_delay.cmake)

  # Static mingw builds: everything from the cross toolchain's sysroot.
  # A target marked by ks_link_user32_delayed gets the delay-load library
  # right behind libgcrypt, whose USER32 references it must satisfy before
  # the compiler driver's own -luser32 at the end of the line can.
  add_library(ks::gcrypt INTERFACE IMPORTED)
  set_target_properties(ks::gcrypt PROPERTIES INTERFACE_LINK_LIBRARIES
    "gcrypt;gpg-error;ws2_32;$<$<BOOL:$<TARGET_PROPERTY:KS_USER32_DELAYED>>:${KS_USER32_DELAY_LIB}>")
  add_library(ks::zlib INTERFACE IMPORTED)
  set_target_properties(ks::zlib PROPERTIES INTERFACE_LINK_LIBRARIES "z")
  add_library(ks::http INTERFACE IMPORTED)
  # zlib: the WinHTTP client unpacks gzip bodies itself.
  set_target_properties(ks::http PROPERTIES INTERFACE_LINK_LIBRARIES "winhttp;crypt32;ws2_32;z")
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
  add_library(ks::gcrypt ALIAS PkgConfig::GCRYPT)
  find_package(ZLIB REQUIRED)
  add_library(ks::zlib ALIAS ZLIB::ZLIB)
  # libcurl's headers only: the client loads the library itself on its first
  # request (src/platform/posix/curl_api.cc), so that starts which never go
  # on the network do not map it and the libraries it pulls in.
  find_package(CURL REQUIRED)
  add_library(ks::http INTERFACE IMPORTED)
  set_target_properties(ks::http PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CURL_INCLUDE_DIRS}")
  # dlopen is in libc from glibc 2.34 on; older C libraries keep it in libdl.
  include(CheckSymbolExists)
  check_symbol_exists(dlopen dlfcn.h KS_DLOPEN_IN_LIBC)
  if(NOT KS_DLOPEN_IN_LIBC)
    set_property(TARGET ks::http APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${CMAKE_DL_LIBS})
  endif()
endif()

# nlohmann-json (header-only, from the build machine). The cross builds see
# it through a folder of its own so that the host's other headers stay out
# of their include path.
find_path(KS_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/third_party)
if(NOT EXISTS ${CMAKE_BINARY_DIR}/third_party/nlohmann)
  file(CREATE_LINK ${KS_NLOHMANN_DIR}/nlohmann ${CMAKE_BINARY_DIR}/third_party/nlohmann SYMBOLIC)
endif()
add_library(ks::json INTERFACE IMPORTED)
set_target_properties(ks::json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/third_party)
