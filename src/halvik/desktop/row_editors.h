// The profile tab's row editors: a list, the grade rules and the rating thresholds, each as
// rows of combo boxes that read and write the form texts of the settings repository. Each
// runs `on_structure_change` after every added or removed row (the page re-binds its mouse
// wheel then). UI thread only.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;

namespace halvik::desktop {

inline const QStringList SUBJECT_SUGGESTIONS = {
    "математика",      "алгебра",     "геометрия",      "физика",   "русский язык",
    "английский язык", "информатика", "химия",          "биология", "история",
    "обществознание",  "литература",  "начальная школа"};
inline const QStringList EXCLUDED_SUGGESTIONS = {"олимпиада", "очное занятие", "выезд",
                                                 "домашнее обучение", "нейропсихолог"};
inline const QStringList PRIORITY_SUGGESTIONS = {"ЕГЭ", "ОГЭ", "профильный уровень",
                                                 "повышение успеваемости", "подготовка к экзамену"};

class RowsEditor : public QWidget {
 public:
  // Removes one row (a widget returned by add_row) and runs the callback.
  void remove_row(QWidget* row);
  // Removes every row without running the callback.
  void clear();
  // What each row's combo boxes show, in row order.
  std::vector<QStringList> rows() const;

 protected:
  RowsEditor(std::function<void()> on_structure_change, QWidget* parent);
  // A new row at the end of the body, with its "−" button; the caller fills `line` before it.
  QWidget* append_row(const std::function<void(QWidget* row, QHBoxLayout* line)>& fill);
  // "+ ..." under the rows, 7 pixels lower.
  void add_button(const QString& text, const std::function<void()>& add);
  // Replaces every row with those `add_rows` adds, running the callback once at the end.
  void rebuild(const std::function<void()>& add_rows);
  void structure_changed() const;

  QVBoxLayout* outer_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  std::vector<QWidget*> rows_;

 private:
  std::function<void()> on_structure_change_;
  bool rebuilding_ = false;
};

// One free-text value per row, with suggestions in the drop-down.
class ListRowsEditor : public RowsEditor {
 public:
  ListRowsEditor(QStringList suggestions, std::function<void()> on_structure_change = {},
                 QWidget* parent = nullptr);
  QWidget* add_row(const QString& value = QString());
  // One row per item of the list text (commas, semicolons and line breaks separate), at
  // least one (empty) row.
  void set_text(std::string_view text);
  // The trimmed values, empty ones left out, one per line.
  std::string get_text() const;

 private:
  QStringList suggestions_;
};

// "from - to = bonus or reject" per row.
class GradeRowsEditor : public RowsEditor {
 public:
  explicit GradeRowsEditor(std::function<void()> on_structure_change = {},
                           QWidget* parent = nullptr);
  // No bonus: the grades are rejected.
  QWidget* add_row(int from_grade = 1, int to_grade = 11, std::optional<double> bonus = 0.0);
  // Throws the parser's halvik::ValueError for an empty or malformed text, leaving the rows.
  void set_text(std::string_view text);
  // "1-11 = 0" without rows; else "1-4 = -", "5 = 0", "6-7 = 5" lines by first grade.
  std::string get_text() const;
};

// "until hour = minimum rating" per row.
class ThresholdRowsEditor : public RowsEditor {
 public:
  explicit ThresholdRowsEditor(std::function<void()> on_structure_change = {},
                               QWidget* parent = nullptr);
  QWidget* add_row(int until_hour = 24, double minimum_score = 0.0);
  // An empty text gives one row until 24 with 0; a last hour below 24 gets a row until 24.
  // Throws the parser's halvik::ValueError for a malformed text, leaving the rows.
  void set_text(std::string_view text);
  // "до 12 = 82" lines by hour; empty without rows.
  std::string get_text() const;
};

// The %g form the forms use: 5.0 as "5", 2.5 as "2.5".
QString number_text(double value);

}  // namespace halvik::desktop
