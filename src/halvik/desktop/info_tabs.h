// The two quiet tabs: "Политика конфиденциальности" (the legal documents in force and their
// viewer) and "Контакты" (the provider, set when the program is built). UI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "halvik/desktop/window_services.h"

namespace halvik::desktop {

// The card with the revision and "Открыть документы", which opens the viewer over the window.
QWidget* build_legal_tab(QWidget* parent, TabServices& services);

struct Contact {
  QString label;
  QString value;
  bool copyable = false;
};

// "Исполнитель" and "Email" with the values of this build.
std::vector<Contact> build_contacts();

// The card with one row per contact; a copyable row has "Копировать", which copies the value
// with the feed line "<label> скопирован.".
QWidget* build_contacts_tab(QWidget* parent, TabServices& services,
                            const std::vector<Contact>& contacts = build_contacts());

}  // namespace halvik::desktop
