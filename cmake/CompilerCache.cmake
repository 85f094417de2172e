# The project's own compile goes through ccache when the machine has it, with its
# folder in the per-user cache (QUILLMERE_CACHE_DIR), so that clean clones on the
# same machine, CI's among them, reuse each other's objects. Paths below the source
# tree are hashed relative to it and written relative into debug information, so
# two clones in different folders share entries. Without ccache nothing changes
# but speed.
find_program(QUILLMERE_CCACHE ccache)
set(QUILLMERE_COMPILER_CACHE_ARGS "")
if(NOT QUILLMERE_CCACHE)
  return()
endif()
if(DEFINED ENV{QUILLMERE_CACHE_DIR} AND NOT "$ENV{QUILLMERE_CACHE_DIR}" STREQUAL "")
  set(_cache_root "$ENV{QUILLMERE_CACHE_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_cache_root "$ENV{XDG_CACHE_HOME}/quillmere")
else()
  set(_cache_root "$ENV{HOME}/.cache/quillmere")
endif()
set(QUILLMERE_CCACHE_DIR "${_cache_root}/ccache" CACHE PATH "The compiler cache's folder")

# The launcher carries the settings itself: a later plain "ninja" in the build
# folder uses the same cache as scripts/setup.
set(_launcher env CCACHE_DIR=${QUILLMERE_CCACHE_DIR} CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
    CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=5G ${QUILLMERE_CCACHE})
set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)
# For the Windows cross build, which ExternalProject configures with "|" as its
# list separator.
string(REPLACE ";" "|" _launcher_arg "${_launcher}")
list(APPEND QUILLMERE_COMPILER_CACHE_ARGS
  "-DCMAKE_C_COMPILER_LAUNCHER=${_launcher_arg}"
  "-DCMAKE_CXX_COMPILER_LAUNCHER=${_launcher_arg}")
