# The 64-bit Windows build, cross-compiled with mingw-w64 (cmake/mingw-w64-x86_64.cmake). It needs
# no third-party DLL: SHA-256 and random numbers come from BCrypt, HTTP from WinHTTP; nlohmann-json
# is header-only and GoogleTest is built from Debian's sources with the cross compiler.
#
# The tests run under Wine (tests/win32/run_under_wine.sh) with a private Wine prefix.

find_package(Threads REQUIRED)

# nlohmann-json: the host's headers, seen through a folder of their own so that no other host
# header can reach the cross compiler.
find_path(VELTARA_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
  REQUIRED)
set(json_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${json_headers})
file(CREATE_LINK ${VELTARA_NLOHMANN_INCLUDE}/nlohmann ${json_headers}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${json_headers})

if(VELTARA_BUILD_TESTS)
  enable_testing()
  set(VELTARA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VELTARA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

add_subdirectory(src)
if(VELTARA_BUILD_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/tests/win32/CMakeLists.txt)
  add_subdirectory(tests/win32)
endif()
