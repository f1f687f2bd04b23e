cmake_minimum_required(VERSION 3.25)
# Runs the layering check on small source trees, one include each, and compares the verdict.
#
#   cmake -DCHECK=<CheckLayering.cmake> -DWORK_DIR=<dir> [-DQT_WIDGETS_INCLUDE_DIR=<dir>] -P ...

# folder | include line | expected verdict
set(cases
  "adapters/cdp|#include \"halvik/support/text.h\"|pass"
  "adapters/cdp|#include \"halvik/adapters/profi/card_reading.h\"|fail"
  "adapters/cdp|#include <halvik/adapters/profi/card_reading.h>|fail"
  "adapters/cdp|#include <halvik/adapters/outbox.h>|fail"
  "adapters/cdp|#include <halvik/config/live_settings.h>|fail"
  "adapters/profi|#include \"halvik/adapters/cdp/page.h\"|pass"
  "adapters/profi|#include <halvik/adapters/telegram/telegram_api_client.h>|fail"
  "adapters/telegram|#  include \"halvik/adapters/cdp/page.h\"|fail"
  "adapters|#include \"halvik/adapters/profi/card_reading.h\"|fail"
  "domain|#include \"halvik/config/live_settings.h\"|fail"
  "domain|#include \"../config/live_settings.h\"|fail"
  "config|#include <halvik/application/engine.h>|fail"
  "activity|#include \"halvik/workers/events.h\"|fail"
  "workers|#include \"halvik/activity/activity_log.h\"|pass"
  "workers|#include \"halvik/desktop/theme.h\"|fail"
  "workers|#include <QImage>|pass"
  "workers|#include <QComboBox>|fail"
  "workers|#include <QtWidgets/QLabel>|fail"
  "desktop/controller|#include \"halvik/workers/events.h\"|pass"
  "desktop/controller|#include <QTimer>|pass"
  "desktop/controller|#include <qwidget.h>|fail"
  "desktop/controller|#include \"halvik/desktop/theme.h\"|fail"
  "desktop|#include \"halvik/desktop/controller/drain.h\"|pass"
  "desktop|#include <QWidget>|pass"
  "desktop|#include \"halvik/app/launcher.h\"|fail"
  "desktop|#include \"halvik/config/settings_repository.h\"|pass"
  "desktop|#include \"halvik/adapters/profi/profi_browser_source.h\"|fail"
  "desktop|#include \"halvik/adapters/telegram/telegram_api_client.h\"|fail"
  "desktop|#include \"halvik/workers/events.h\"|fail"
  "desktop|#include <thread>|fail"
  "desktop|#include <mutex>|fail"
  "desktop|#include <QThread>|fail"
  "desktop/controller|#include <thread>|pass"
  "desktop/controller|#include \"halvik/adapters/profi/profi_browser_source.h\"|pass"
  "cli|#include \"halvik/desktop/theme.h\"|fail"
  "app|#include \"halvik/demo/bot_api_stand_in.h\"|pass"
  "workers|#include \"halvik/demo/bot_api_stand_in.h\"|fail"
  "demo|#include \"halvik/workers/events.h\"|fail"
  "app|#include <halvik/desktop/theme.h>|pass"
  "reports|#include \"halvik/support/text.h\"|fail")

set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 folder)
  list(GET fields 1 line)
  list(GET fields 2 expected)
  math(EXPR index "${index} + 1")
  set(tree "${WORK_DIR}/case-${index}")
  file(REMOVE_RECURSE "${tree}")
  file(WRITE "${tree}/${folder}/file.cpp" "${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree}
                          -DQT_WIDGETS_INCLUDE_DIR=${QT_WIDGETS_INCLUDE_DIR} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(rc EQUAL 0)
    set(verdict pass)
  else()
    set(verdict fail)
  endif()
  if(NOT verdict STREQUAL expected)
    string(APPEND failures "\n  ${folder}: '${line}' should ${expected}, did ${verdict}: ${err}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "Layering check verdicts differ:${failures}")
endif()
message(STATUS "${index} layering cases")
