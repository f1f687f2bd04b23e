// The controller's operations around the card history: the tab "История", the profile tried
// on recorded cards, the window's own settings and the notices of suitable cards.
#include <sstream>

#include "halvik/adapters/stores/card_history_texts.h"
#include "halvik/adapters/stores/sqlite_card_history.h"
#include "halvik/desktop/controller/connections_texts.h"
#include "halvik/desktop/controller/history_texts.h"
#include "halvik/desktop/controller/profile_texts.h"
#include "halvik/desktop/controller/tray_texts.h"
#include "halvik/desktop/controller/window_controller.h"
#include "halvik/support/errors.h"
#include "halvik/support/files.h"
#include "halvik/support/numbers.h"
#include "halvik/support/text.h"

namespace halvik::desktop {

namespace fs = std::filesystem;
using workers::LogLevel;

namespace {

// Long enough for a checkpoint of the writer, short enough that the tutor never notices.
constexpr int WINDOW_BUSY_TIMEOUT_MS = 100;

}  // namespace

// Used for the lookups made on the UI thread, where a locked file may hold a call for 100 ms at
// most. The export and the profile trial open a reader of their own from the path instead.
std::shared_ptr<ports::CardHistory> open_window_history_reader(const config::DesktopPaths& paths) {
  return std::make_shared<stores::SqliteCardHistory>(
      stores::card_history_path(paths),
      stores::SqliteCardHistoryOptions{.access = stores::SqliteCardHistoryOptions::Access::READER,
                                       .busy_timeout_ms = WINDOW_BUSY_TIMEOUT_MS});
}

// ---- The tab "История" ----

void WindowController::search_history(const HistoryFilter& filter) {
  history_.filter.set(filter);
  read_history(HISTORY_PAGE_ROWS);
}

// Asks for as many rows as are shown, but at least one page, so a list grown by more_history keeps
// its length. The chosen card is read again afterwards and its detail is cleared if it is gone.
void WindowController::refresh_history() {
  const std::optional<HistoryView>& view = history_.view.get();
  read_history(view ? std::max(view->rows.size(), HISTORY_PAGE_ROWS) : HISTORY_PAGE_ROWS);
  if (const std::optional<HistoryDetail>& detail = history_.detail.get())
    show_history_card(detail->candidate_id);
}

void WindowController::more_history() {
  const std::optional<HistoryView>& view = history_.view.get();
  // There is no offset: the list is read again from its start with a larger limit. With two pages
  // shown, three are asked for and replace the view, so cards recorded meanwhile neither repeat a
  // row nor skip one.
  read_history((view ? view->rows.size() : 0) + HISTORY_PAGE_ROWS);
}

void WindowController::read_history(std::size_t rows) {
  try {
    ports::CardHistoryQuery query = history_query(history_.filter.get(), options_.local_now());
    HistoryView view;
    view.total = history_reader_->count(query);
    // Set after the count, so the total is asked for without the page limit, while the view gets
    // at most this many rows.
    query.limit = rows;
    for (const ports::CardHistoryEntry& entry : history_reader_->query(query))
      view.rows.push_back(history_row(entry));
    // Tells an empty history from a filter that matches nothing: with 40 recorded cards and no
    // match, total is 0 but this stays false. The second, unfiltered count runs only when the
    // first found nothing.
    view.history_empty = view.total == 0 && history_reader_->count({}) == 0;
    // A successful read wipes the error line, so callers that also show a card must do that after
    // this read, or its message would be lost.
    history_.error.set({});
    history_.view.set(std::move(view));
  } catch (const std::exception& e) {
    // A price that is no number is the tutor's to mend; a file that cannot be read is told
    // in the same line. The rows found before stay.
    const bool typed = dynamic_cast<const ValueError*>(&e) != nullptr;
    history_.error.set(typed ? std::string(e.what())
                             : std::string(texts::history::READ_FAILED) + e.what());
  }
}

void WindowController::show_history_card(const std::string& candidate_id) {
  try {
    const std::optional<ports::CardHistoryEntry> entry = history_reader_->find(candidate_id);
    // candidate_id may belong to the very detail replaced here, since refresh_history passes it
    // from there; do not use it after this line. A card not found clears the detail, while a
    // failed read leaves the old one.
    history_.detail.set(entry ? std::optional(history_detail(*entry)) : std::nullopt);
    if (!entry) history_.error.set(std::string(texts::history::CARD_GONE));
  } catch (const std::exception& e) {
    history_.error.set(std::string(texts::history::READ_FAILED) + e.what());
  }
}

// Needs an attached surface. The search comes before the card because it clears the error line,
// where a missing card is reported.
void WindowController::open_history_card(const std::string& candidate_id) {
  surface_->select_tab(WindowTab::HISTORY);
  search_history(HistoryFilter{});
  show_history_card(candidate_id);
}

void WindowController::export_history(const fs::path& file) {
  ports::CardHistoryQuery query;
  try {
    // The filter is parsed before any job starts, so a price that is no number gets its box at
    // once. The local time is also fixed at this moment, not when the job gets to run.
    query = history_query(history_.filter.get(), options_.local_now());
  } catch (const std::exception& e) {
    error(texts::history::EXPORT_FAILED, e.what());
    return;
  }
  run_job("halvik-history-export",
          [path = stores::card_history_path(paths()), query, file](Job&) -> workers::Event {
            try {
              const std::vector<ports::CardHistoryEntry> rows =
                  stores::open_card_history_reader(path)->query(query);
              // The whole CSV is built in memory before the target is touched, so a history that
              // cannot be read leaves an existing file as it was.
              std::ostringstream csv;
              stores::write_card_history_csv(csv, rows);
              files::write_file_atomic(file, csv.str());
              return workers::HistoryExported{.rows = static_cast<int>(rows.size()),
                                              .file = files::path_to_utf8(file)};
            } catch (...) {
              return workers::HistoryExportFailed{describe_current_exception()};
            }
          });
}

void WindowController::on(const workers::HistoryExported& e) {
  const std::string count = std::to_string(e.rows);
  log(std::string(texts::history::EXPORTED_LINE) + count + " в " + e.file + ".", LogLevel::SUCCESS);
  information(texts::history::EXPORT_TITLE,
              std::string(texts::history::EXPORTED) + count + ".\n" + e.file);
}

void WindowController::on(const workers::HistoryExportFailed& e) {
  log(std::string(texts::history::EXPORT_FAILED) + ": " + e.text, LogLevel::ERROR);
  error(texts::history::EXPORT_FAILED, e.text);
}

// ---- The profile tried on recorded cards ----

void WindowController::check_profile(int days) {
  // One trial at a time: a request during a running one is dropped. The flag is cleared by the
  // handlers of the two trial events.
  if (profile_check_.running.get()) return;
  std::optional<domain::TutorProfile> saved;
  std::optional<domain::TutorProfile> edited;
  try {
    // Both profiles are parsed before the flag is raised, so a form that does not parse leaves the
    // next check possible.
    saved = repository().load_profile().first.profile;
    edited = repository().profile_from_form(profile_form()).profile;
  } catch (const std::exception& e) {
    error(texts::profile::CHECK_FAILED, e.what());
    return;
  }
  profile_check_.running.set(true);
  run_job("halvik-profile-check",
          [path = stores::card_history_path(paths()), saved = *saved, edited = *edited, days,
           now = options_.local_now()](Job&) -> workers::Event {
            try {
              auto reader = stores::open_card_history_reader(path);
              return workers::ProfileTrialReady{
                  .trial = application::try_profile_on_history(*reader, saved, edited, days, now),
                  .days = days};
            } catch (...) {
              // Every failure has to become an event, because without one the running flag would
              // stay set and block all later checks.
              return workers::ProfileTrialFailed{describe_current_exception()};
            }
          });
}

void WindowController::on(const workers::ProfileTrialReady& e) {
  profile_check_.running.set(false);
  if (e.trial.cards == 0) {
    information(texts::profile::CHECK_TITLE, texts::profile::CHECK_NO_CARDS);
    return;
  }
  // Puts the feed lines still held by the drain on show before the result appears.
  flush_feed();
  profile_check_.ready.send(profile_trial_view(e.trial, e.days));
}

void WindowController::on(const workers::ProfileTrialFailed& e) {
  profile_check_.running.set(false);
  error(texts::profile::CHECK_FAILED, e.text);
}

// ---- The window's own settings ----

void WindowController::set_window_settings(const config::WindowSettings& wanted) {
  const config::WindowSettings before = desktop_.settings.get();
  const platform::StartWithSystem& entry = *options_.start_with_system;
  const bool entry_changes = wanted.start_with_system != before.start_with_system;
  try {
    // The entry changes before the file. If this throws, nothing has been saved and only the outer
    // handler runs.
    if (entry_changes) wanted.start_with_system ? entry.enable() : entry.disable();
    try {
      // The display takes what the repository returns, not the wanted values, and only once the
      // save has succeeded.
      desktop_.settings.set(repository().save_window_settings(wanted).window);
    } catch (...) {
      // The entry follows the stored setting, not the one that could not be stored.
      if (entry_changes) try {
          // Undoes the entry: going from off to on, a failed save after enable() leads to
          // disable() here. A failure of the undo is swallowed so that the box tells the save's
          // own error.
          before.start_with_system ? entry.enable() : entry.disable();
        } catch (...) {
        }
      throw;
    }
  } catch (const std::exception& e) {
    // The check boxes show what is stored again.
    desktop_.settings.notify();
    error(texts::connections::WINDOW_SAVE_FAILED, e.what());
    return;
  }
  log(texts::connections::WINDOW_SAVED);
}

void WindowController::apply_start_with_system() {
  if (!desktop_.settings.get().start_with_system) return;
  // The program may have moved since the entry was written (an update to another folder).
  try {
    // Only a wanted entry is renewed; with the setting off, the method returns earlier and removes
    // nothing. A failure costs one feed line and does not stop the caller.
    if (!options_.start_with_system->enabled()) options_.start_with_system->enable();
  } catch (const std::exception& e) {
    log(std::string(texts::connections::AUTOSTART_FAILED) + e.what(), LogLevel::ERROR);
  }
}

// ---- Suitable cards ----

void WindowController::on(const workers::SuitableCard& e) {
  if (!desktop_.settings.get().card_notifications) return;
  // A blank subject lets the title take its place in the heading, and the body then starts with
  // the price. With a subject, the title becomes the body's first line. A score of 87 ends the
  // body as "87/100".
  const bool named = !text::trim(e.subject).empty();
  CardNotice notice{
      .candidate_id = e.candidate_id,
      .heading = std::string(texts::tray::CARD_HEADING) + (named ? text::trim(e.subject) : e.title),
      .body = (named ? e.title + "\n" : std::string()) + e.price + " · " +
              std::string(texts::tray::CARD_SCORE) + numbers::format_g(e.score) + "/100"};
  desktop_.suitable_card.send(notice);
}

}  // namespace halvik::desktop
