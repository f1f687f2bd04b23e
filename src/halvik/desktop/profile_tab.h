// The tab "Профиль": the fields of the tutor's profile form. The controller loads, saves and
// shows the form; the tab only shows it and hands its buttons to the controller. UI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <string_view>

#include "halvik/config/settings_repository.h"
#include "halvik/desktop/window_services.h"

class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QPlainTextEdit;
class QVBoxLayout;

namespace halvik::desktop {

class ListRowsEditor;
class GradeRowsEditor;
class ThresholdRowsEditor;
class VerticalScrolledFrame;

class ProfileTab : public QWidget {
 public:
  explicit ProfileTab(TabServices& services, QWidget* parent = nullptr);
  ~ProfileTab() override;

  // Fills every field from the form; the rule texts must parse (the controller checked them).
  void show_form(const config::ProfileForm& form);
  // The form as the tab shows it now (one response text for both templates).
  config::ProfileForm form() const;
  void show_field(ProfileField field, std::string_view text);
  QString minimum_price_text() const;

  // The form's widgets, for tests that type into them.
  struct Widgets {
    VerticalScrolledFrame* page = nullptr;
    QLineEdit* work_start = nullptr;
    QLineEdit* work_end = nullptr;
    QLineEdit* minimum_price = nullptr;
    QLineEdit* price_score_ceiling = nullptr;
    ListRowsEditor* subjects = nullptr;
    ListRowsEditor* excluded = nullptr;
    ListRowsEditor* priority = nullptr;
    GradeRowsEditor* grade_rules = nullptr;
    ThresholdRowsEditor* score_thresholds = nullptr;
    QPlainTextEdit* template_text = nullptr;
    // The profile as edited tried on recorded cards, and over how many days.
    QPushButton* check = nullptr;
    QComboBox* check_days = nullptr;
  };
  const Widgets& widgets() const { return widgets_; }

 private:
  void build_toolbar(QVBoxLayout* layout);
  void build_check(QHBoxLayout* tools);
  void build_schedule(QWidget* card, QVBoxLayout* body);
  void build_response(QWidget* card, QVBoxLayout* body);

  TabServices& services_;
  Widgets widgets_;
};

}  // namespace halvik::desktop
