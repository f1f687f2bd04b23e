// The one way the window opens a modal box. Every information, warning, error and yes/no
// box, and every custom modal dialog of the window (the legal acceptance, the service
// notices, ...), goes through a Dialogs, so that tests answer them with a scripted
// implementation instead of racing a modal loop with timers.
//
// All operations run on the UI thread and return only when the box is closed. `parent` owns
// the box (it is centred over the parent's window and modal to it); it may be null, for the
// start-up crash box that has no window.
#pragma once

#include <QIcon>
#include <QString>
#include <utility>

class QDialog;
class QWidget;

namespace halvik::desktop {

enum class QuestionIcon { QUESTION, WARNING };

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A box with an information icon, `title` as its window title, `text` and one button.
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  // The same with a warning icon.
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  // The same with an error icon.
  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  // A box with "Да" and "Нет" and the question (or warning) icon. True only for "Да";
  // "Нет", Escape and the close button give false.
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                          QuestionIcon icon = QuestionIcon::QUESTION) = 0;
  // Runs a dialog built by the caller as a modal dialog until it closes and returns its
  // result code (QDialog::Accepted, QDialog::Rejected, or the value given to done()). The
  // dialog is not deleted here; its caller owns it.
  virtual int run(QDialog& dialog) = 0;
};

// The real boxes: QMessageBox with the application icon and Russian button texts, and
// QDialog::exec() for custom dialogs.
class MessageBoxDialogs : public Dialogs {
 public:
  explicit MessageBoxDialogs(QIcon icon = QIcon()) : icon_(std::move(icon)) {}

  void information(QWidget* parent, const QString& title, const QString& text) override;
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void error(QWidget* parent, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                  QuestionIcon icon) override;
  int run(QDialog& dialog) override;

 private:
  QIcon icon_;
};

}  // namespace halvik::desktop
