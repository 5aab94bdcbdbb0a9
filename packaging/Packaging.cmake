# The Debian package and what a system install carries besides the programs: the software
# centre's entry (AppStream), the manual pages, bash completion and the copyright file.
# Included from the top CMakeLists.txt once the programs are defined; scripts/package runs
# CPack on the build folder.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(ZENTAVO_APPSTREAM_ID "com.orlenta.zentavo")
set(ZENTAVO_RELEASE_DATE "2026-12-14" CACHE STRING "Date of this version's release (YYYY-MM-DD)")
# AppStream wants web addresses for its screenshots: the pictures of docs/screenshots, as
# published under this folder URL. The project has no public address, so the default names
# the reserved .invalid domain; a release build sets where it publishes them.
set(ZENTAVO_SCREENSHOT_BASE_URL "https://zentavo.invalid/screenshots/"
  CACHE STRING "Folder URL (ending in /) where docs/screenshots are published")
set(ZENTAVO_PACKAGE_MAINTAINER "Zentavo developers <packages@zentavo.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

set(pkg ${CMAKE_CURRENT_LIST_DIR})
set(out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${out})

# The screenshots, in the order the software centre shows them; the first is the default.
set(shots
  "news-page|The main window with the maker's news|主窗口与官方新闻"
  "addon-manager|The add-on manager|插件管理器"
  "quick-update|A quick update of every add-on|快速更新全部插件"
  "backup-upload|Backing up a character's settings to the cloud|把角色设置备份到云端"
  "settings|The settings|设置")
set(ZENTAVO_METAINFO_SCREENSHOTS "")
set(type " type=\"default\"")
foreach(shot IN LISTS shots)
  string(REPLACE "|" ";" parts "${shot}")
  list(GET parts 0 name)
  list(GET parts 1 caption)
  list(GET parts 2 captionZh)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/docs/screenshots/${name}.png)
    message(FATAL_ERROR "docs/screenshots/${name}.png is missing")
  endif()
  string(APPEND ZENTAVO_METAINFO_SCREENSHOTS
    "    <screenshot${type}>\n"
    "      <caption>${caption}</caption>\n"
    "      <caption xml:lang=\"zh-CN\">${captionZh}</caption>\n"
    "      <image>${ZENTAVO_SCREENSHOT_BASE_URL}${name}.png</image>\n"
    "    </screenshot>\n")
  set(type "")
endforeach()
configure_file(${pkg}/zentavo.metainfo.xml.in ${out}/${ZENTAVO_APPSTREAM_ID}.metainfo.xml @ONLY)

# The changelog's date is the release's, whatever day the package is built.
execute_process(COMMAND date -u -R -d "${ZENTAVO_RELEASE_DATE} 12:00:00"
  OUTPUT_VARIABLE ZENTAVO_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${pkg}/changelog.in ${out}/changelog @ONLY)

# Manual pages and the changelog go compressed, without a time stamp in the gzip header.
set(gzipped "")
foreach(source ${pkg}/man/zentavo.1 ${pkg}/man/zentavo-cli.1 ${out}/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${out}/${name}.gz
    COMMAND gzip -9nc ${source} > ${out}/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND gzipped ${out}/${name}.gz)
endforeach()
add_custom_target(zentavo_package_docs ALL DEPENDS ${gzipped})

install(FILES ${out}/${ZENTAVO_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${out}/zentavo.1.gz ${out}/zentavo-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg}/bash-completion/zentavo-cli
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${pkg}/copyright ${out}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentavo)

# The package: the programs stripped, dependencies from the libraries' packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentavo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZENTAVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "game add-on updater, settings backup and game starter")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# Installed into /usr with DESTDIR, so that the desktop entry names /usr/bin/zentavo.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Zentavo is a companion program for players who run the game under Wine.
It keeps the game's user-interface add-ons up to date from the maker's
mirrors, backs up each character's settings to the player's own cloud
storage account and restores them, saves the player's own add-ons to that
account, and starts the game. zentavo is the window, zentavo-cli does the
same work from the command line.")
include(CPack)
