// The profile as edited on the tab «Профиль», tried on the cards of a recorded week before it
// is saved: the dialog names exactly the cards the edit lets in and shuts out, and nothing is
// saved, queued or answered.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "halvik/adapters/stores/sqlite_card_history.h"
#include "halvik/config/profile_config.h"
#include "halvik/desktop/profile_check_dialog.h"
#include "halvik/desktop/profile_tab.h"
#include "halvik/desktop/row_editors.h"
#include "halvik/support/files.h"
#include "harness/recorded_history.h"
#include "harness/test_desktop.h"
#include "harness/time_zone.h"
#include "harness/widgets.h"

namespace halvik::desktop {
namespace {

namespace fs = std::filesystem;
using testing::BoxKind;
using testing::TestDesktop;

// A changed list's rows as (card, price, scores, reason).
using Rows = std::vector<std::vector<QString>>;
Rows rows_of(QDialog& dialog, const char* table_name) {
  Rows out;
  auto* table = dialog.findChild<QTreeWidget*>(QString::fromUtf8(table_name));
  if (!table) return out;
  for (int i = 0; i < table->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = table->topLevelItem(i);
    out.push_back({item->text(1), item->text(2), item->text(3), item->text(4)});
  }
  return out;
}

class ProfileCheckTest : public ::testing::Test {
 protected:
  ProfileCheckTest() {
    testing::record_tutors_week(desktop_.layout.paths);
    HalvikDesktop& window = desktop_.build();
    window.select_tab(WindowTab::PROFILE);
    tab_ = window.profile_tab();
    // The first visit's introduction is over (and recorded as seen) before the test types.
    testing::settle();
  }

  const ProfileTab::Widgets& w() const { return tab_->widgets(); }

  // Runs the check over `days` and hands its dialog to `look`.
  void check(const QString& days, std::function<void(QDialog&)> look) {
    w().check_days->setCurrentIndex(w().check_days->findText(days));
    const std::size_t dialogs = desktop_.scripted.boxes(BoxKind::dialog).size();
    desktop_.scripted.on_next_dialog([look](QDialog& d) {
      look(d);
      testing::click(testing::find_button(&d, QStringLiteral("Закрыть")));
    });
    testing::click(w().check);
    ASSERT_TRUE(desktop_.wait_for(
        [&] { return desktop_.scripted.boxes(BoxKind::dialog).size() > dialogs; }));
    EXPECT_EQ(desktop_.scripted.boxes(BoxKind::dialog).back().title, "Проверка профиля");
    EXPECT_TRUE(desktop_.wait_for([&] { return w().check->isEnabled(); }));
  }

  testing::ScopedTimeZone zone_{"Europe/Moscow"};
  TestDesktop desktop_;
  ProfileTab* tab_ = nullptr;
};

TEST_F(ProfileCheckTest, TheEditedProfileLetsInAndShutsOutExactlyTheCardsItChanges) {
  const std::string profile_before = files::read_file(desktop_.layout.paths.profile);
  ASSERT_NE(profile_before.find("profile_help_seen"), std::string::npos);
  // A cheaper floor lets the 1200 ₽ card in; a student's order is now an excluded word.
  w().minimum_price->setText(QStringLiteral("1000"));
  w().excluded->set_text("студент");
  testing::save_picture(&desktop_.window(), QStringLiteral("profile-with-check"));

  check(QStringLiteral("за 7 дней"), [](QDialog& d) {
    EXPECT_TRUE(testing::find_label(&d, "Изменённый профиль на карточках за 7 дней"));
    for (const char* figure : {"Карточек за период", "Проходят с сохранённым профилем",
                               "Проходят с изменённым профилем"})
      EXPECT_TRUE(testing::find_label(&d, QString::fromUtf8(figure))) << figure;
    // Six cards of the week (the held one is ten days old); four pass either way.
    EXPECT_TRUE(testing::find_label(&d, "6"));
    EXPECT_TRUE(testing::find_label(&d, "Теперь проходят (1)"));
    EXPECT_TRUE(testing::find_label(&d, "Больше не проходят (1)"));
    const Rows let_in = rows_of(d, LET_IN_TABLE);
    ASSERT_EQ(let_in.size(), 1u);
    EXPECT_EQ(let_in[0][0], "Алгебра для 8 класса");
    EXPECT_EQ(let_in[0][1], "1 200 ₽");
    EXPECT_EQ(let_in[0][3],
              "максимальная цена 1200 ₽ ниже минимально "
              "приемлемой "
              "1500 "
              "₽");
    const Rows shut_out = rows_of(d, SHUT_OUT_TABLE);
    ASSERT_EQ(shut_out.size(), 1u);
    EXPECT_EQ(shut_out[0][0], "Математика для студента");
    EXPECT_EQ(shut_out[0][3], "исключённые слова: студент");
    // The scores under both profiles, the saved one first.
    EXPECT_TRUE(shut_out[0][2].contains(QStringLiteral(" → "))) << shut_out[0][2].toStdString();
    testing::save_picture(&d, QStringLiteral("profile-check"));
  });

  // A day back only the 1200 ₽ card changes; the student's order is older.
  check(QStringLiteral("за 1 день"), [](QDialog& d) {
    EXPECT_EQ(rows_of(d, LET_IN_TABLE).size(), 1u);
    EXPECT_TRUE(rows_of(d, SHUT_OUT_TABLE).empty());
    EXPECT_TRUE(d.findChild<QLabel*>(QString::fromUtf8(SHUT_OUT_TABLE) + "-none"));
  });

  // Nothing was saved, queued or answered; the tab keeps what was typed.
  EXPECT_EQ(files::read_file(desktop_.layout.paths.profile), profile_before);
  EXPECT_FALSE(fs::exists(desktop_.layout.paths.outbox));
  EXPECT_EQ(w().minimum_price->text(), "1000");
  EXPECT_EQ(
      stores::open_card_history_reader(stores::card_history_path(desktop_.layout.paths))->count({}),
      7);
}

TEST_F(ProfileCheckTest, AFormThatDoesNotParseIsToldAndNothingIsTried) {
  w().minimum_price->setText(QStringLiteral("дорого"));
  testing::click(w().check);
  ASSERT_FALSE(desktop_.scripted.boxes().empty());
  EXPECT_EQ(desktop_.scripted.boxes().back().kind, BoxKind::error);
  EXPECT_EQ(desktop_.scripted.boxes().back().title, "Не удалось проверить профиль");
  EXPECT_EQ(desktop_.scripted.boxes().back().text, "Минимально приемлемая цена: требуется число");
  EXPECT_TRUE(w().check->isEnabled());
  const std::vector<std::string> jobs = desktop_.controller().running_jobs();
  EXPECT_EQ(std::count(jobs.begin(), jobs.end(), "halvik-profile-check"), 0);
}

}  // namespace
}  // namespace halvik::desktop
