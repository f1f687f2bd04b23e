// What every tab is built with: the controller whose display records it shows and whose
// operations its controls call, the dialog seam, the main window (the owner of every box a
// tab opens) and the application icon. The window outlives its tabs; the controller outlives
// the window. UI thread only.
#pragma once

#include <QIcon>
#include <QString>
#include <string_view>

#include "halvik/desktop/controller/window_controller.h"
#include "halvik/desktop/dialogs.h"

class QWidget;

namespace halvik::desktop {

struct TabServices {
  WindowController& controller;
  Dialogs& dialogs;
  QWidget* window = nullptr;
  QIcon icon;
};

inline QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace halvik::desktop
