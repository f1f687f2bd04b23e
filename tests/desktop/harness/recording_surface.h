// The widget layer for tests of the controller alone: it records every box, answers the
// questions and notices from a script, holds the forms "as typed" when a test sets them, and
// keeps the fields and the tab the controller wrote. No widget exists.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "halvik/desktop/controller/window_controller.h"

namespace halvik::desktop::testing {

class RecordingSurface : public WindowSurface {
 public:
  struct Box {
    std::string kind;  // "information", "warning", "error", "question", "notice", ...
    std::string title;
    std::string text;
  };

  std::vector<Box> boxes;
  std::deque<bool> answers;          // the next yes/no questions; "Нет" when none is left
  bool notices_acknowledged = true;  // what every service notice answers
  bool accept_legal = true;
  std::optional<config::ProfileForm> typed_profile;
  std::optional<config::LiveForm> typed_live;
  std::optional<config::ProfileForm> shown_profile;
  std::optional<config::LiveForm> shown_live;
  std::vector<std::pair<LiveField, std::string>> live_fields;
  std::vector<std::pair<ProfileField, std::string>> profile_fields;
  std::optional<WindowTab> tab;
  std::string clipboard;
  int telegram_warnings = 0;

  void show_information(std::string_view title, std::string_view text) override {
    boxes.push_back({"information", std::string(title), std::string(text)});
  }
  void show_warning(std::string_view title, std::string_view text) override {
    boxes.push_back({"warning", std::string(title), std::string(text)});
  }
  void show_error(std::string_view title, std::string_view text) override {
    boxes.push_back({"error", std::string(title), std::string(text)});
  }
  bool ask_yes_no(std::string_view title, std::string_view text, bool) override {
    boxes.push_back({"question", std::string(title), std::string(text)});
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  bool ensure_external_service_notice(std::string_view service) override {
    boxes.push_back({"notice", std::string(service), {}});
    return notices_acknowledged;
  }
  bool request_legal_acceptance() override { return accept_legal; }
  void show_telegram_required_warning() override { ++telegram_warnings; }
  void select_tab(WindowTab selected) override { tab = selected; }
  std::optional<config::ProfileForm> typed_profile_form() const override { return typed_profile; }
  std::optional<config::LiveForm> typed_live_form() const override { return typed_live; }
  void show_profile_form(const config::ProfileForm& form) override { shown_profile = form; }
  void show_live_form(const config::LiveForm& form) override { shown_live = form; }
  void show_profile_field(ProfileField field, std::string_view text) override {
    profile_fields.emplace_back(field, std::string(text));
  }
  void show_live_field(LiveField field, std::string_view text) override {
    live_fields.emplace_back(field, std::string(text));
  }
  void set_clipboard(std::string_view text) override { clipboard = std::string(text); }

  // The boxes of one kind, by title.
  std::vector<std::string> titles(const std::string& kind) const {
    std::vector<std::string> out;
    for (const Box& box : boxes)
      if (box.kind == kind) out.push_back(box.title);
    return out;
  }
};

}  // namespace halvik::desktop::testing
