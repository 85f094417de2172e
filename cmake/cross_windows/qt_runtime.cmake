# cmake -DQT=<Qt for Windows> -DDATA=<data folder> -DCONF=<qt.conf> -P qt_runtime.cmake
# Places beside the client library what it loads of Qt: the four modules, the shared
# C++ runtime, and the plug-ins for the windows platform, the widget style, TLS over
# Schannel and the image formats beyond PNG; plus Qt's Chinese texts, and the qt.conf
# beside the host program that sends Qt to that folder for its plug-ins.
foreach(dll Qt6Core Qt6Gui Qt6Widgets Qt6Network libstdc++-6 libgcc_s_seh-1 libwinpthread-1)
  list(APPEND files bin/${dll}.dll=.)
endforeach()
foreach(plugin platforms/qwindows styles/qwindowsvistastyle tls/qschannelbackend
               imageformats/qico imageformats/qjpeg imageformats/qgif)
  get_filename_component(dir ${plugin} DIRECTORY)
  list(APPEND files plugins/${plugin}.dll=plugins/${dir})
endforeach()
foreach(entry IN LISTS files)
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 source)
  list(GET parts 1 dir)
  if(NOT EXISTS ${QT}/${source})
    message(FATAL_ERROR "Qt for Windows lacks ${source}: run scripts/setup")
  endif()
  file(MAKE_DIRECTORY ${DATA}/${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QT}/${source} ${DATA}/${dir}/
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(MAKE_DIRECTORY ${DATA}/translations)
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different
                  /usr/share/qt6/translations/qtbase_zh_CN.qm ${DATA}/translations/
                COMMAND_ERROR_IS_FATAL ANY)
set(conf "[Paths]\nPrefix = data\nPlugins = plugins\nTranslations = translations\n")
if(EXISTS ${CONF})
  file(READ ${CONF} old)
endif()
if(NOT old STREQUAL conf)
  file(WRITE ${CONF} "${conf}")
endif()
