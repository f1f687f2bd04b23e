// The card "Окно и уведомления" of the tab "Подключения": the window's own settings (the
// notifications of suitable cards, closing to the tray, the start with the system), each
// saved as soon as it changes. Without a tray the card says so and its boxes are disabled.
// UI thread only.
#pragma once

#include "halvik/desktop/window_services.h"

class QCheckBox;
class QLabel;
class QWidget;

namespace halvik::desktop {

struct WindowSettingsCard {
  QWidget* card = nullptr;
  QCheckBox* card_notifications = nullptr;
  QCheckBox* close_to_tray = nullptr;
  QCheckBox* start_with_system = nullptr;
  QLabel* note = nullptr;  // what closing does, or that there is no tray
};

WindowSettingsCard build_window_settings_card(TabServices& services, QWidget* parent,
                                              bool tray_available);

}  // namespace halvik::desktop
