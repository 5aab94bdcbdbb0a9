# Installs the build into PREFIX and checks what a player's desktop needs from it.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(file bin/zentavo bin/zentavo-cli share/applications/zentavo.desktop
             share/icons/hicolor/scalable/apps/zentavo.svg
             share/icons/hicolor/48x48/apps/zentavo.png)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The updater travels inside the program; it is not installed beside it.
if(EXISTS "${PREFIX}/bin/zentavo-updater")
  message(FATAL_ERROR "zentavo-updater was installed on its own")
endif()

file(READ "${PREFIX}/share/applications/zentavo.desktop" entry)
string(FIND "${entry}" "\nExec=\"${PREFIX}/bin/zentavo\"\n" exec)
string(FIND "${entry}" "\nTryExec=${PREFIX}/bin/zentavo\n" tryExec)
if(exec EQUAL -1 OR tryExec EQUAL -1)
  message(FATAL_ERROR "the desktop entry does not name the installed program:\n${entry}")
endif()
find_program(validate desktop-file-validate)
if(validate)
  execute_process(COMMAND ${validate} "${PREFIX}/share/applications/zentavo.desktop"
                  RESULT_VARIABLE invalid OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT invalid EQUAL 0)
    message(FATAL_ERROR "desktop-file-validate: ${said}")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
