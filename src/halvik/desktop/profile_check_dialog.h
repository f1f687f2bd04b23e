// The result of the profile tried on recorded cards: how many cards pass with the saved
// profile and with the edited one, and the cards the edit lets in and shuts out, each with its
// scores under both and the reason that changed. Only shows: nothing is saved or sent.
#pragma once

#include <QIcon>

#include "halvik/desktop/controller/history_view.h"
#include "halvik/desktop/dialogs.h"

class QWidget;

namespace halvik::desktop {

// Object names of the dialog's two tables ("Теперь проходят", "Больше не проходят"); a list
// without cards shows a line instead, named with the suffix "-none".
inline constexpr const char* LET_IN_TABLE = "let-in";
inline constexpr const char* SHUT_OUT_TABLE = "shut-out";

// Runs the dialog over `parent` through `dialogs` until the tutor closes it.
void show_profile_check(QWidget* parent, const ProfileTrialView& view, Dialogs& dialogs,
                        const QIcon& icon = QIcon());

}  // namespace halvik::desktop
