// A host for the window's dialogs in tests: real settings files in a temporary data folder
// (the first-run copies of installer/defaults), a private protection key, the notices store,
// the scripted dialog seam and a plain window to own the dialogs.
#pragma once

#include <QIcon>
#include <QWidget>
#include <memory>
#include <string_view>

#include "halvik/config/installed_layout.h"
#include "halvik/platform/data_protection.h"
#include "halvik/platform/external_service_notices.h"
#include "harness/scripted_dialogs.h"
#include "testing/testing.h"

namespace halvik::desktop::testing {

class TestWindowServices {
 public:
  TestWindowServices();

  // The real notice dialog through the scripted seam: script it with on_next_dialog, or
  // acknowledge the service in `notices` beforehand.
  bool ensure_external_service_notice(std::string_view service);

  halvik::testing::TempDir data;
  config::InstalledLayout layout;
  std::unique_ptr<platform::KeyFileDataProtection> protection;
  std::unique_ptr<platform::ExternalServiceNoticeStore> notices;
  ScriptedDialogs scripted;
  QWidget window;  // the parent of the dialogs under test
  QIcon icon;
};

}  // namespace halvik::desktop::testing
