# The whole worker for Windows: gleanhand.exe from the worker's own build files, on
# the static libraries of libraries.sh (QUILLMERE_WINDOWS_LIBRARIES) and the host's
# header-only Debian libraries. Only the program is built; the worker's tests and
# benchmarks stay Linux programs.
if(NOT QUILLMERE_WINDOWS_LIBRARIES OR NOT EXISTS ${QUILLMERE_WINDOWS_LIBRARIES}/.quillmere-cache)
  message(FATAL_ERROR "The worker's Windows libraries are missing from "
                      "'${QUILLMERE_WINDOWS_LIBRARIES}': run scripts/setup")
endif()

# Everything static: no DLL beside the program, so wine and Windows need none.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
list(APPEND CMAKE_FIND_ROOT_PATH ${QUILLMERE_WINDOWS_LIBRARIES})
set(ENV{PKG_CONFIG_LIBDIR}
    "${QUILLMERE_WINDOWS_LIBRARIES}/lib/pkgconfig:/usr/${QUILLMERE_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# The header-only libraries, alone in a folder of links: the host's /usr/include as
# a whole would shadow the headers of the mingw C library. Each is found through a
# small package file of its own, so the worker's find_package calls work unchanged.
set(GH_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${GH_HOST_HEADERS}/include)
foreach(dir boost nlohmann CLI spdlog fmt)
  if(NOT EXISTS ${GH_HOST_HEADERS}/include/${dir})
    file(CREATE_LINK /usr/include/${dir} ${GH_HOST_HEADERS}/include/${dir} SYMBOLIC)
  endif()
endforeach()

# gh_host_header_package(<package> <target> [DEFINITIONS defs...] [LIBS libs...])
function(gh_host_header_package package target)
  cmake_parse_arguments(P "" "" "DEFINITIONS;LIBS" ${ARGN})
  set(dir ${GH_HOST_HEADERS}/cmake/${package})
  file(WRITE ${dir}/${package}Config.cmake
"if(NOT TARGET ${target})
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES \"${GH_HOST_HEADERS}/include\"
    INTERFACE_COMPILE_DEFINITIONS \"${P_DEFINITIONS}\"
    INTERFACE_LINK_LIBRARIES \"${P_LIBS}\")
endif()
")
  # The Linux build has checked the versions of the same headers.
  file(WRITE ${dir}/${package}ConfigVersion.cmake
"set(PACKAGE_VERSION \"\${PACKAGE_FIND_VERSION}\")
set(PACKAGE_VERSION_COMPATIBLE TRUE)
set(PACKAGE_VERSION_EXACT TRUE)
")
  set(${package}_DIR ${dir} CACHE PATH "Host headers of ${package}" FORCE)
endfunction()

gh_host_header_package(nlohmann_json nlohmann_json::nlohmann_json)
gh_host_header_package(CLI11 CLI11::CLI11)
gh_host_header_package(spdlog spdlog::spdlog DEFINITIONS SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
# Asio's sockets are Winsock's.
gh_host_header_package(Boost Boost::headers LIBS ws2_32 mswsock)

# Test programs are not cross-built: they drive Chromium and the fixture portal,
# which run on Linux. The stand-in keeps the targets named for the build files.
function(quillmere_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
endfunction()
set(QUILLMERE_OPENPYXL_PYTHON "" CACHE FILEPATH "No workbook peer in the Windows build")

# The worker's build files name their sources from the project's top folder.
set(PROJECT_SOURCE_DIR ${QUILLMERE_SOURCE_DIR})
add_compile_definitions(_WIN32_WINNT=0x0A00)
add_subdirectory(${QUILLMERE_WORKER_DIR} worker EXCLUDE_FROM_ALL)
add_custom_target(gleanhand_windows ALL DEPENDS gleanhand)

# The worker's file writes under wine: workbooks and JSON files in a Chinese folder.
add_executable(file_writes_probe ${QUILLMERE_WORKER_DIR}/entry/tests/windows/file_writes_probe.cpp)
target_link_libraries(file_writes_probe PRIVATE gh_excel)
