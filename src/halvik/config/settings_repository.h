// The only writer of the profile and live settings files. Forms hold the field texts exactly
// as the window shows them; every save validates a complete temporary copy with the real
// loader before it replaces the file, so the program never stores a file it cannot load.
// Holds no lock and no state: every call reads the files afresh.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "halvik/config/live_settings.h"
#include "halvik/config/profile_config.h"
#include "halvik/platform/data_protection.h"

namespace halvik::config {

struct ProfileForm {
  std::string subjects{};
  std::string minimum_average_price{};
  std::string price_score_ceiling{};
  std::string excluded_keywords{};
  std::string priority_keywords{};
  std::string grade_score_rules{};
  std::string score_thresholds{};
  std::string working_hour_start{};
  std::string working_hour_end{};
  std::string default_template{};
  std::string student_template{};
  bool operator==(const ProfileForm&) const = default;
};

struct LiveForm {
  std::string orders_url{};
  std::string browser_executable_path{};
  std::string poll_interval_seconds{};
  std::string poll_jitter_seconds{};
  std::string maximum_poll_interval_seconds{};
  bool show_browser_window = true;
  bool telegram_enabled = true;
  std::string telegram_bot_token{};
  std::string telegram_chat_ids{};
  std::string telegram_timeout_seconds{};
  bool telegram_card_buttons = false;
  std::string telegram_api_base_url{};  // empty: Telegram's own
  std::string telegram_proxy_url{};     // empty: none
  bool operator==(const LiveForm&) const = default;
};

// What the Telegram price command needs of the settings.
class SettingsEditor {
 public:
  virtual ~SettingsEditor() = default;
  // Stores a new minimum price and returns the value now in effect. Errors carry a message
  // for the tutor.
  virtual double update_minimum_average_price(double value) = 0;
};

class DesktopSettingsRepository : public SettingsEditor {
 public:
  DesktopSettingsRepository(
      std::filesystem::path profile_path, std::filesystem::path live_path,
      std::optional<std::filesystem::path> legacy_live_path = std::nullopt,
      const platform::DataProtection& protection = platform::user_data_protection());

  const std::filesystem::path& profile_path() const { return profile_path_; }
  const std::filesystem::path& live_path() const { return live_path_; }
  // live_path when it exists, else an existing legacy file, else live_path.
  std::filesystem::path active_live_path() const;

  std::pair<AppConfig, ProfileForm> load_profile() const;
  // Merges the form into the file (other keys stay, runtime mode becomes notify), validates
  // and replaces the file; returns the configuration loaded back.
  AppConfig save_profile(const ProfileForm& form) const;
  // The configuration a save of the form would store, with the same checks and messages,
  // without writing anything (the profile tried before it is saved).
  AppConfig profile_from_form(const ProfileForm& form) const;
  double update_minimum_average_price(double value) override;

  std::pair<LiveSettings, LiveForm> load_live() const;
  // Builds a fresh live file from the form (delays raised to the floors, the token stored
  // protected), validates and replaces live_path; returns the settings loaded back.
  LiveSettings save_live(const LiveForm& form) const;
  // Replaces the window's own settings in the live file (everything else stays), validates
  // and writes it; returns the settings loaded back. A file that does not load is not
  // rewritten: its loader's error goes to the caller.
  LiveSettings save_window_settings(const WindowSettings& window) const;

  bool profile_help_seen() const;
  void mark_profile_help_seen() const;

 private:
  json::Json read_object(const std::filesystem::path& path) const;
  // The profile file as a save of the form would write it.
  json::Json profile_document(const ProfileForm& form) const;
  void validate_and_write_profile(const json::Json& root) const;
  void validate_and_write_live(const json::Json& root) const;

  std::filesystem::path profile_path_;
  std::filesystem::path live_path_;
  std::optional<std::filesystem::path> legacy_live_path_;
  const platform::DataProtection& protection_;
};

// The form texts of a loaded profile.
ProfileForm profile_form_from(const domain::TutorProfile& profile);

}  // namespace halvik::config
