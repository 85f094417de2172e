# The client folder: the files of the client laid out as the client finds them,
# around its host program.
#
#   <folder>/<host program>                      quillmere_view
#   <folder>/<library dir>/<client library>      libapp.so beside the host (data\app.dll)
#   <folder>/crawler/<worker program>            gleanhand, where the client looks for it
#
# quillmere_client_folder(<folder> HOST <target> LIBRARY <target> WORKER <target>
#                         [LIBRARY_DIR <dir relative to the folder>])
# lays the folder out in the build tree at <folder> (target client_folder, part of
# every build; the host target's property QUILLMERE_CLIENT_FOLDER names the folder)
# and installs the same layout at the install prefix, so that
# `cmake --install <build> --prefix <client folder>` gives a folder that runs as is.
function(quillmere_client_folder folder)
  cmake_parse_arguments(F "" "HOST;LIBRARY;WORKER;LIBRARY_DIR" "" ${ARGN})
  foreach(required HOST LIBRARY WORKER)
    if(NOT F_${required})
      message(FATAL_ERROR "quillmere_client_folder: ${required} <target> is required")
    endif()
  endforeach()
  set(library_dir .)
  if(F_LIBRARY_DIR)
    set(library_dir ${F_LIBRARY_DIR})
  endif()

  # A file already in its place (the host built into the folder itself) is left as is.
  add_custom_target(client_folder ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/${library_dir} ${folder}/crawler
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${F_HOST}> ${folder}/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${F_LIBRARY}>
            ${folder}/${library_dir}/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${F_WORKER}> ${folder}/crawler/
    COMMENT "Laying out the client folder ${folder}"
    VERBATIM)
  add_dependencies(client_folder ${F_HOST} ${F_LIBRARY} ${F_WORKER})
  # For programs that start the client from its folder.
  set_target_properties(${F_HOST} PROPERTIES QUILLMERE_CLIENT_FOLDER ${folder})

  if(NOT WIN32)
    # The installed host finds its library in the folder it was installed to.
    if(library_dir STREQUAL ".")
      set(rpath "$ORIGIN")
    else()
      set(rpath "$ORIGIN/${library_dir}")
    endif()
    set_target_properties(${F_HOST} PROPERTIES INSTALL_RPATH "${rpath}")
  endif()
  install(TARGETS ${F_HOST} RUNTIME DESTINATION .)
  install(TARGETS ${F_LIBRARY} LIBRARY DESTINATION ${library_dir} RUNTIME DESTINATION ${library_dir})
  install(TARGETS ${F_WORKER} RUNTIME DESTINATION crawler)
endfunction()
