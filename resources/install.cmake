# The window's artwork, licence text and desktop integration.
#
# Include this file from the window's CMakeLists.txt (src/ui), after find_package(Qt6 ...):
#
#   include(${PROJECT_SOURCE_DIR}/resources/install.cmake)
#   zentavo_add_art_resources(zentavo)   # skin, button strips, icons and eula.txt into the binary
#   zentavo_install_desktop_entry()      # zentavo.desktop and the hicolor icons for cmake --install
#
# Resource paths inside the program (Qt's ":/" scheme):
#   :/skin.png                      main window background, magenta (255,0,255) is transparent
#   :/buttons/<bitmap>_<name>.png   button strips, see resources/README.md for cells and sizes
#   :/icons/zentavo.svg             the application icon (window, tray, About)
#   :/icons/zentavo-<n>.png         the same at n = 16, 24, 32, 48, 64, 128, 256 pixels
#   :/icons/dialog-header.png       the dialogs' header icon, 32 px (and dialog-header@2x.png)
#   :/eula.txt                      the licence text, GBK with CR LF, no trailing NUL

include_guard(GLOBAL)
include(GNUInstallDirs)

set(ZENTAVO_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZENTAVO_ICON_SIZES 16 24 32 48 64 128 256)
set(ZENTAVO_BUTTON_STRIPS
  203_minimise 204_close 206_login 207_download 208_upload 210_database 211_log 212_manage
  213_addon_save 214_velkin 218_start_game 219_quick_update)

function(zentavo_add_art_resources target)
  if(NOT COMMAND qt_add_resources)
    message(FATAL_ERROR "zentavo_add_art_resources needs Qt 6 (find_package(Qt6) first)")
  endif()
  set(dir ${ZENTAVO_RESOURCES_DIR})
  set(files ${dir}/skin.png ${dir}/eula.txt ${dir}/icons/zentavo.svg
    ${dir}/icons/dialog-header.png ${dir}/icons/dialog-header@2x.png)
  foreach(strip IN LISTS ZENTAVO_BUTTON_STRIPS)
    list(APPEND files ${dir}/buttons/${strip}.png)
  endforeach()
  # The hicolor tree names every size zentavo.png; inside the program each gets its own name.
  foreach(n IN LISTS ZENTAVO_ICON_SIZES)
    set(png ${dir}/icons/hicolor/${n}x${n}/apps/zentavo.png)
    set_source_files_properties(${png} PROPERTIES QT_RESOURCE_ALIAS icons/zentavo-${n}.png)
    list(APPEND files ${png})
  endforeach()
  qt_add_resources(${target} zentavo_art PREFIX "/" BASE ${dir} FILES ${files})
endfunction()

function(zentavo_install_desktop_entry)
  set(dir ${ZENTAVO_RESOURCES_DIR})
  # The entry names the installed program by its full path (see desktop-entry.cmake).
  install(CODE "
    set(ZENTAVO_DESKTOP_SOURCE \"${dir}/zentavo.desktop\")
    set(ZENTAVO_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(ZENTAVO_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    include(\"${dir}/desktop-entry.cmake\")
  ")
  foreach(n IN LISTS ZENTAVO_ICON_SIZES)
    install(FILES ${dir}/icons/hicolor/${n}x${n}/apps/zentavo.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${n}x${n}/apps)
  endforeach()
  install(FILES ${dir}/icons/zentavo.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endfunction()
