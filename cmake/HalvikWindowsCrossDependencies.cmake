# The Windows cross build's libraries. Debian ships no MinGW build of the C libraries the
# program links, so they are built here from Debian's own source packages (apt-get source,
# pinned versions, verified by apt against the signed archive) with the same toolchain, once
# per build tree, while the project is configured. The header-only libraries are copied from
# Debian's -dev packages. Needs a deb-src entry (scripts/test-windows.sh adds one).
#
# Not needed on Windows: OpenSSL (digests and random bytes come from BCrypt, HTTPS from
# Schannel and the system's trust store). cpp-httplib's server side serves only the browser
# and Bot API tests, which do not run under Wine.

set(HALVIK_DEBIAN_SOURCES
    pcre2=10.42-1
    utf8proc=2.8.0-1
    curl=7.88.1-10+deb12u15
    googletest=1.12.1-0.2)
# A folder outside the build tree (scripts/test-windows.sh passes one) keeps them across
# clean builds; builds that share it take turns.
set(HALVIK_WINDOWS_DEPS_DIR "${CMAKE_BINARY_DIR}/windows-deps"
    CACHE PATH "Where the Windows libraries are unpacked, built and installed")
set(_deps_prefix "${HALVIK_WINDOWS_DEPS_DIR}/prefix")
file(MAKE_DIRECTORY "${HALVIK_WINDOWS_DEPS_DIR}")
file(LOCK "${HALVIK_WINDOWS_DEPS_DIR}/.lock" GUARD FILE TIMEOUT 3600)

# Unpacks one pinned source package into <deps>/src/<package>; sets <out> to its folder.
function(_halvik_debian_source pin out)
  string(REPLACE "=" ";" fields "${pin}")
  list(GET fields 0 package)
  set(dir "${HALVIK_WINDOWS_DEPS_DIR}/src/${package}")
  set(stamp "${dir}/.unpacked")
  if(EXISTS "${stamp}")
    file(READ "${stamp}" unpacked)
  endif()
  if(NOT unpacked STREQUAL pin)
    file(REMOVE_RECURSE "${dir}")
    file(MAKE_DIRECTORY "${dir}")
    message(STATUS "Windows libraries: apt-get source ${pin}")
    execute_process(COMMAND apt-get source -qq ${pin}
                    WORKING_DIRECTORY "${dir}" RESULT_VARIABLE failed
                    OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(failed)
      execute_process(COMMAND apt-cache showsrc --only-source ${package}
                      OUTPUT_VARIABLE offered ERROR_QUIET)
      string(REGEX MATCHALL "Version: [^\n]+" offered "${offered}")
      list(TRANSFORM offered REPLACE "Version: " " ")
      message(FATAL_ERROR "apt-get source ${pin} failed:\n${output}\n"
                          "The Windows build needs Debian 12's source packages: run "
                          "scripts/test-windows.sh once as root (it adds a deb-src entry), "
                          "or update the pin in ${CMAKE_CURRENT_LIST_FILE}. "
                          "Versions offered now:${offered}")
    endif()
    file(WRITE "${stamp}" "${pin}")
  endif()
  file(GLOB children LIST_DIRECTORIES true "${dir}/${package}-*")
  list(FILTER children EXCLUDE REGEX "\\.(dsc|tar\\..*|gz|xz|asc)$")
  if(NOT children)
    message(FATAL_ERROR "apt-get source ${pin} left no source folder in ${dir}")
  endif()
  list(GET children 0 source)
  set(${out} "${source}" PARENT_SCOPE)
endfunction()

# Configures, builds and installs one unpacked source into the prefix with this toolchain.
function(_halvik_cross_build pin source)
  string(REPLACE "=" ";" fields "${pin}")
  list(GET fields 0 package)
  set(options -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
              "-DCMAKE_INSTALL_PREFIX=${_deps_prefix}" ${ARGN})
  # A different pin, option or compiler builds the library again.
  set(recipe "${pin} ${options} ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_VERSION}")
  set(stamp "${_deps_prefix}/.built-${package}")
  if(EXISTS "${stamp}")
    file(READ "${stamp}" built)
  endif()
  if(built STREQUAL recipe)
    return()
  endif()
  set(build "${HALVIK_WINDOWS_DEPS_DIR}/build/${package}")
  file(REMOVE_RECURSE "${build}")
  file(MAKE_DIRECTORY "${build}")
  set(launcher "")
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    set(launcher "-DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}"
                 "-DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
  message(STATUS "Windows libraries: building ${pin}")
  foreach(step configure build install)
    if(step STREQUAL "configure")
      set(command ${CMAKE_COMMAND} -S "${source}" -B "${build}" -G "${CMAKE_GENERATOR}"
                  "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}" ${launcher} ${options})
    elseif(step STREQUAL "build")
      set(command ${CMAKE_COMMAND} --build "${build}" --parallel)
    else()
      set(command ${CMAKE_COMMAND} --install "${build}")
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE failed
                    OUTPUT_FILE "${build}.${step}.log" ERROR_FILE "${build}.${step}.log")
    if(failed)
      message(FATAL_ERROR "Windows libraries: ${step} of ${pin} failed; see ${build}.${step}.log")
    endif()
  endforeach()
  file(WRITE "${stamp}" "${recipe}")
endfunction()

# One pinned source package, unpacked, then built into the prefix with the given options.
function(_halvik_debian_library package)
  list(FILTER HALVIK_DEBIAN_SOURCES INCLUDE REGEX "^${package}=")
  _halvik_debian_source(${HALVIK_DEBIAN_SOURCES} source)
  _halvik_cross_build(${HALVIK_DEBIAN_SOURCES} "${source}" ${ARGN})
endfunction()

_halvik_debian_library(pcre2
  -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF
  -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=ON -DPCRE2_BUILD_PCRE2GREP=OFF
  -DPCRE2_BUILD_TESTS=OFF)
_halvik_debian_library(utf8proc -DUTF8PROC_ENABLE_TESTING=OFF -DUTF8PROC_INSTALL=ON)
# HTTPS only, through Schannel: certificates are checked against the Windows trust store.
_halvik_debian_library(curl
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DENABLE_UNICODE=ON
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_DISABLE_LDAP=ON
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF
  -DCMAKE_UNITY_BUILD=ON)
if(HALVIK_BUILD_TESTS)
  _halvik_debian_library(googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON)
endif()

# utf8proc installs no CMake package; this one names the static library as vcpkg's does.
set(_utf8proc_config "${_deps_prefix}/lib/cmake/utf8proc/utf8proc-config.cmake")
if(NOT EXISTS "${_utf8proc_config}")
  file(WRITE "${_utf8proc_config}" [=[
get_filename_component(_utf8proc_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET utf8proc::utf8proc)
  add_library(utf8proc::utf8proc STATIC IMPORTED)
  set_target_properties(utf8proc::utf8proc PROPERTIES
    IMPORTED_LOCATION "${_utf8proc_prefix}/lib/libutf8proc.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_utf8proc_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)
endif()
]=])
endif()

# Header-only libraries from Debian's -dev packages, copied so that the host's /usr/include
# never reaches the Windows compiler.
foreach(item "nlohmann-json3-dev|/usr/include/nlohmann|include"
             "nlohmann-json3-dev|/usr/share/cmake/nlohmann_json|share/cmake"
             "libcpp-httplib-dev|/usr/include/httplib.h|include"
             "libcli11-dev|/usr/include/CLI|include")
  string(REPLACE "|" ";" item "${item}")
  list(GET item 0 debian_package)
  list(GET item 1 from)
  list(GET item 2 to)
  if(NOT EXISTS "${from}")
    message(FATAL_ERROR "${from} is missing: apt-get install ${debian_package}")
  endif()
  file(COPY "${from}" DESTINATION "${_deps_prefix}/${to}")
endforeach()

file(LOCK "${HALVIK_WINDOWS_DEPS_DIR}/.lock" RELEASE)

list(APPEND CMAKE_FIND_ROOT_PATH "${_deps_prefix}")
list(PREPEND CMAKE_PREFIX_PATH "${_deps_prefix}")
# The prefix holds static libraries only.
set(PCRE2_USE_STATIC_LIBS ON)
# pkg-config sees only the prefix, never the host's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${_deps_prefix}/lib/pkgconfig:${_deps_prefix}/share/pkgconfig")
