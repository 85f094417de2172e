# Windows-only code is cross-built with mingw-w64 in a separate CMake build below the
# main one, and its test programs run under wine as CTest tests labelled "wine".
#
# quillmere_add_wine_test(<name> <exe> [args...]) adds a test that runs
# <cross build>/bin/<exe> under wine, in a wine prefix of its own inside the build
# folder (created by the first test that needs it).
option(QUILLMERE_CROSS_WINDOWS "Cross-build the Windows-only code and test it under wine" ON)
if(NOT QUILLMERE_CROSS_WINDOWS OR CMAKE_CROSSCOMPILING)
  return()
endif()

find_program(QUILLMERE_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(QUILLMERE_WINE wine)
find_program(QUILLMERE_WINEBOOT wineboot)
find_program(QUILLMERE_FLOCK flock)
foreach(tool QUILLMERE_MINGW_CXX QUILLMERE_WINE QUILLMERE_WINEBOOT QUILLMERE_FLOCK)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} not found: run scripts/setup, or configure with -DQUILLMERE_CROSS_WINDOWS=OFF")
  endif()
endforeach()

include(ExternalProject)
set(QUILLMERE_CROSS_BINARY_DIR ${CMAKE_BINARY_DIR}/cross-windows)
set(QUILLMERE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
# The worker's libraries and Qt for Windows, built into the per-user cache by
# cmake/cross_windows/libraries.sh and qt.sh (scripts/setup runs both and names
# the folders they print).
set(QUILLMERE_WINDOWS_LIBRARIES "" CACHE PATH "The worker's libraries for Windows (libraries.sh)")
set(QUILLMERE_WINDOWS_QT "" CACHE PATH "Qt for Windows (qt.sh)")
foreach(_prefix QUILLMERE_WINDOWS_LIBRARIES QUILLMERE_WINDOWS_QT)
  if(NOT IS_DIRECTORY "${${_prefix}}")
    message(FATAL_ERROR "${_prefix} does not name a built folder: run scripts/setup, "
                        "or configure with -DQUILLMERE_CROSS_WINDOWS=OFF")
  endif()
endforeach()
# The deployment addresses given to this build hold for the Windows worker too.
set(_cross_settings "")
get_cmake_property(_cache_names CACHE_VARIABLES)
foreach(_name IN LISTS _cache_names)
  if(_name MATCHES "^QUILLMERE_.*_BASE_URL$")
    list(APPEND _cross_settings "-D${_name}=${${_name}}")
  endif()
endforeach()

# The Windows build runs after the native one (quillmere_order_cross_build), so it
# may take every core rather than share them.
cmake_host_system_information(RESULT _cores QUERY NUMBER_OF_LOGICAL_CORES)
set(QUILLMERE_CROSS_JOBS ${_cores} CACHE STRING "Parallel jobs of the Windows cross build")
ExternalProject_Add(cross_windows
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/cross_windows
  BINARY_DIR ${QUILLMERE_CROSS_BINARY_DIR}
  CMAKE_GENERATOR Ninja
  LIST_SEPARATOR |
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DQUILLMERE_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DQUILLMERE_WINDOWS_LIBRARIES=${QUILLMERE_WINDOWS_LIBRARIES}
    -DQUILLMERE_WINDOWS_QT=${QUILLMERE_WINDOWS_QT}
    ${QUILLMERE_COMPILER_CACHE_ARGS}
    ${_cross_settings}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel ${QUILLMERE_CROSS_JOBS}
  BUILD_ALWAYS TRUE
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD TRUE)

# quillmere_order_cross_build(): called once every target is defined. Makes the
# Windows build wait for every native target that does not itself wait for it, so
# that neither build leaves cores idle while the other runs on a few.
function(quillmere_order_cross_build)
  set(_targets "")
  set(_dirs ${PROJECT_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_here DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(_below DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _targets ${_here})
    list(APPEND _dirs ${_below})
  endwhile()
  # Those that wait for the Windows build, directly or through another such target.
  set(_waiting cross_windows)
  set(_grew TRUE)
  while(_grew)
    set(_grew FALSE)
    foreach(_target IN LISTS _targets)
      if(_target IN_LIST _waiting)
        continue()
      endif()
      get_property(_deps TARGET ${_target} PROPERTY MANUALLY_ADDED_DEPENDENCIES)
      foreach(_dep IN LISTS _deps)
        if(_dep IN_LIST _waiting)
          list(APPEND _waiting ${_target})
          set(_grew TRUE)
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  list(REMOVE_ITEM _targets ${_waiting})
  if(_targets)
    add_dependencies(cross_windows ${_targets})
  endif()
endfunction()

# quillmere_add_wine_gui_test(<name> COMMAND <program> [args...] [PREFIX <suffix>]
#   [TIMEOUT <s>] [COST <s>] [ENVIRONMENT <var=value>...] [LOCKS <resource>...])
# The same for a program that opens windows, on a virtual display of its own, in the
# prefix <build>/wine-prefix-<suffix> ("gui" unless named). One such program uses a
# prefix at a time (the run script locks it; the resource lock tells CTest, so that a
# waiting test neither holds a slot nor spends its time-out waiting). LOCKS names
# what else the program holds alone, such as a fixed port; COST is as for
# quillmere_add_test.
function(quillmere_add_wine_gui_test name)
  cmake_parse_arguments(T "" "PREFIX;TIMEOUT;COST" "COMMAND;ENVIRONMENT;LOCKS" ${ARGN})
  if(NOT T_PREFIX)
    set(T_PREFIX gui)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_test(NAME ${name}
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-gui-run.sh ${QUILLMERE_WINE_PREFIX}-${T_PREFIX}
            ${T_COMMAND})
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  set(locks wine-prefix-${T_PREFIX} ${T_LOCKS})
  set_tests_properties(${name} PROPERTIES LABELS wine TIMEOUT ${T_TIMEOUT} COST ${T_COST}
    RESOURCE_LOCK "${locks}")
  if(T_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

function(quillmere_add_wine_test name exe)
  add_test(NAME ${name}
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${QUILLMERE_WINE_PREFIX}
            ${QUILLMERE_CROSS_BINARY_DIR}/bin/${exe} ${ARGN})
  # The first start creates the wine prefix, which can take a minute or more.
  set_tests_properties(${name} PROPERTIES LABELS wine TIMEOUT 600)
endfunction()
