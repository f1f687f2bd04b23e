cmake_minimum_required(VERSION 3.25)
# Fails the build when a source folder includes a header it must not know.
#
#   cmake -DSOURCE_DIR=<src/halvik> [-DQT_WIDGETS_INCLUDE_DIR=<.../QtWidgets>] -P CheckLayering.cmake
#
# Every folder under SOURCE_DIR that holds sources has one row below naming the folders whose
# headers it may include. A file belongs to the folder it sits in (sub-folders have rows of
# their own), and an include of "halvik/a/b/x.h" or <halvik/a/b/x.h> points at folder a/b.
# A folder without a row, an include climbing out with "..", and an include of Qt Widgets
# from any folder outside the window's own are refused as well.

set(below_config "support;platform;domain;ports")
set(below_adapters "${below_config};config;application")
set(below_workers
    "${below_adapters};activity;adapters;adapters/cdp;adapters/profi;adapters/telegram;adapters/stores")
set(below_desktop "${below_workers};workers")

set(known_folders "")
macro(row folder)
  set(allowed_${folder} ${ARGN})
  list(APPEND known_folders ${folder})
endmacro()

row(support support)
row(platform support platform)
row(domain support domain)
row(ports support domain ports)
row(config support platform domain config)
row(application ${below_adapters})
row(activity support activity)
# The stores: the files directly in adapters/.
row(adapters ${below_adapters} adapters)
# The browser client knows nothing of the marketplace or of the stores.
row(adapters/cdp support adapters/cdp)
row(adapters/profi ${below_adapters} adapters adapters/cdp adapters/profi)
row(adapters/telegram ${below_adapters} adapters adapters/telegram)
# The card history knows the records and ports, never the other stores.
row(adapters/stores ${below_adapters} adapters/stores)
row(workers ${below_desktop})
# The demo: the stand-ins of the marketplace and the Bot API, and its data directory.
row(demo ${below_workers} demo)
# The window's widget-free part: what it decides, never how it draws.
row(desktop/controller ${below_desktop} desktop/controller)
# The widgets show what the controller decides: no adapters, workers or stores of their own.
row(desktop support platform domain config desktop/controller desktop)
row(cli ${below_desktop} demo cli)
# The halvik executable.
row(app ${below_desktop} demo desktop/controller desktop app)
# Only these folders may include Qt Widgets.
set(widget_folders "desktop;app")
# Headers a folder must not include: the widgets start no thread (the controller's jobs do).
set(refused_desktop "thread;mutex;condition_variable;future;atomic;QThread;QtConcurrent;QThreadPool")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayering.cmake needs -DSOURCE_DIR=<src/halvik>")
endif()


# Header names of the Qt Widgets module (QComboBox, qcombobox.h, ...), when the build knows
# where they are; the module's own prefix is refused in any case.
set(widget_headers "")
if(QT_WIDGETS_INCLUDE_DIR AND IS_DIRECTORY "${QT_WIDGETS_INCLUDE_DIR}")
  file(GLOB widget_header_paths RELATIVE "${QT_WIDGETS_INCLUDE_DIR}" "${QT_WIDGETS_INCLUDE_DIR}/*")
  foreach(h ${widget_header_paths})
    # Qt keeps a few forwarding headers of Gui classes (qaction.h) in the Widgets folder.
    if(NOT IS_DIRECTORY "${QT_WIDGETS_INCLUDE_DIR}/${h}"
       AND NOT EXISTS "${QT_WIDGETS_INCLUDE_DIR}/../QtGui/${h}"
       AND NOT EXISTS "${QT_WIDGETS_INCLUDE_DIR}/../QtCore/${h}")
      list(APPEND widget_headers "${h}")
    endif()
  endforeach()
endif()

set(failures "")
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp"
     "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.inc")
foreach(rel ${files})
  get_filename_component(folder "${rel}" DIRECTORY)
  set(f "${SOURCE_DIR}/${rel}")
  if(folder STREQUAL "" OR NOT folder IN_LIST known_folders)
    string(APPEND failures "\n  ${f}: folder '${folder}' has no row in cmake/CheckLayering.cmake")
    continue()
  endif()
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*" "\\1" header "${line}")
    if(header MATCHES "(^|/)\\.\\./")
      string(APPEND failures "\n  ${f}: include '${header}' climbs out of its folder")
    elseif(header MATCHES "^halvik/")
      string(REGEX REPLACE "^halvik/" "" target "${header}")
      get_filename_component(target "${target}" DIRECTORY)
      if(NOT target IN_LIST allowed_${folder})
        string(APPEND failures "\n  ${f}: ${folder} must not include ${header}")
      endif()
    elseif(DEFINED refused_${folder} AND header IN_LIST refused_${folder})
      string(APPEND failures "\n  ${f}: ${folder} must not include <${header}>")
    elseif(NOT folder IN_LIST widget_folders)
      get_filename_component(name "${header}" NAME)
      if(header MATCHES "^QtWidgets(/|$)" OR name IN_LIST widget_headers)
        string(APPEND failures "\n  ${f}: ${folder} must not include Qt Widgets (${header})")
      endif()
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Layering violations:${failures}")
endif()
