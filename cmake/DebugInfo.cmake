# Debug information is most of a native build's size: every test program carries its
# own copy. Compressed, the build folder takes less than half the disk, and gdb and
# the sanitizers read it as before.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -gz QUILLMERE_COMPRESSED_DEBUG_INFO)
  if(QUILLMERE_COMPRESSED_DEBUG_INFO)
    add_compile_options(-gz)
    add_link_options(-gz)
  endif()
endif()
