#include "halvik/desktop/window_settings_card.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "halvik/desktop/controller/connections_texts.h"
#include "halvik/desktop/metrics.h"
#include "halvik/desktop/window_helpers.h"

namespace halvik::desktop {

namespace m = metrics;
namespace t = texts::connections;

WindowSettingsCard build_window_settings_card(TabServices& services, QWidget* parent,
                                              bool tray_available) {
  WindowController& c = services.controller;
  WindowSettingsCard w;
  w.card = set_role(new QFrame(parent), "Card.TFrame");
  auto* body = new QVBoxLayout(w.card);
  body->setContentsMargins(m::CONNECTIONS_CARD.horizontal, m::CONNECTIONS_CARD.vertical,
                           m::CONNECTIONS_CARD.horizontal, m::CONNECTIONS_CARD.vertical);
  body->setSpacing(0);
  body->addWidget(
      card_heading(w.card, services.dialogs, q(t::WINDOW_CARD), q(t::WINDOW_HELPER)).widget);
  body->addSpacing(m::PROFI_FIELD_GAP);
  auto box = [&](std::string_view text) {
    auto* check = set_role(new QCheckBox(q(text), w.card), "Card.TCheckbutton");
    check->setEnabled(tray_available);
    body->addWidget(check, 0, Qt::AlignLeft);
    body->addSpacing(m::WINDOW_OPTION_GAP);
    return check;
  };
  w.card_notifications = box(t::CARD_NOTIFICATIONS);
  w.close_to_tray = box(t::CLOSE_TO_TRAY);
  w.start_with_system = box(t::START_WITH_SYSTEM);
  w.note = set_role(new QLabel(q(tray_available ? t::CLOSE_TO_TRAY_NOTE : t::NO_TRAY), w.card),
                    tray_available ? "CardHelper.TLabel" : "CardDanger.TLabel");
  w.note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  w.note->setProperty("wrapLength", m::WINDOW_NOTE_WRAP);
  bind_responsive_wrap(w.note);
  body->addSpacing(m::WINDOW_NOTE_ABOVE - m::WINDOW_OPTION_GAP);
  body->addWidget(w.note);

  QPointer<QCheckBox> notify(w.card_notifications), tray(w.close_to_tray),
      start(w.start_with_system);
  c.desktop().settings.watch([notify, tray, start](const config::WindowSettings& s) {
    if (!notify || !tray || !start) return;
    for (auto [check, on] :
         {std::pair{notify.data(), s.card_notifications}, std::pair{tray.data(), s.close_to_tray},
          std::pair{start.data(), s.start_with_system}}) {
      const QSignalBlocker quiet(check);
      check->setChecked(on);
    }
  });
  auto changed = [&c, notify, tray, start] {
    if (!notify || !tray || !start) return;
    const config::WindowSettings wanted{.card_notifications = notify->isChecked(),
                                        .close_to_tray = tray->isChecked(),
                                        .start_with_system = start->isChecked()};
    c.guarded(t::WINDOW_CARD, [&c, &wanted] { c.set_window_settings(wanted); });
  };
  for (QCheckBox* check : {w.card_notifications, w.close_to_tray, w.start_with_system})
    QObject::connect(check, &QCheckBox::toggled, w.card, changed);
  return w;
}

}  // namespace halvik::desktop
