#include "harness/recorded_history.h"

#include <QImage>
#include <QPainter>
#include <filesystem>

#include "halvik/adapters/stores/sqlite_card_history.h"
#include "halvik/config/profile_config.h"
#include "halvik/desktop/theme.h"
#include "halvik/domain/scoring.h"
#include "halvik/support/files.h"
#include "halvik/support/time.h"

namespace halvik::desktop::testing {

namespace fs = std::filesystem;

namespace {

// A picture of the card as the browser would take it: the card's frame and its title.
std::string write_picture(const fs::path& folder, const domain::CandidateFields& card) {
  fs::create_directories(folder);
  QImage image(520, 180, QImage::Format_RGB32);
  image.fill(color(TOKENS.surface));
  QPainter painter(&image);
  painter.setPen(color(TOKENS.border_strong));
  painter.drawRect(0, 0, image.width() - 1, image.height() - 1);
  painter.setPen(color(TOKENS.text));
  painter.setFont(theme_font(TOKENS, 14, true));
  painter.drawText(QRect(20, 20, 480, 40), Qt::AlignLeft, QString::fromStdString(card.title));
  painter.setPen(color(TOKENS.muted));
  painter.setFont(theme_font(TOKENS, 10));
  painter.drawText(QRect(20, 70, 480, 90), Qt::AlignLeft | Qt::TextWordWrap,
                   QString::fromStdString(card.description));
  painter.end();
  const fs::path file = folder / ("card-" + card.candidate_id + ".png");
  image.save(QString::fromStdString(file.string()));
  return files::path_to_utf8(file);
}

}  // namespace

void record_cards(const config::DesktopPaths& paths, const domain::TutorProfile& profile,
                  const std::vector<RecordedCard>& cards, domain::RunMode mode) {
  stores::SqliteCardHistory history(stores::card_history_path(paths));
  const domain::CandidateScorer scorer(profile);
  for (const RecordedCard& recorded : cards) {
    domain::CandidateFields fields = recorded.card;
    fields.price = *domain::parse_price_range(recorded.price_text);
    fields.source = "profi";
    if (recorded.picture)
      fields.metadata["screenshot_path"] = write_picture(paths.screenshots_dir(), fields);
    const time::DateTime seen = *time::parse_iso(recorded.seen);
    const domain::Candidate candidate(fields);
    const domain::Evaluation verdict = scorer.evaluate(candidate, seen);
    const std::string kind = verdict.accepted ? recorded.kind : "skipped";
    history.record(domain::Notification(kind, candidate, verdict, candidate.title,
                                        verdict.accepted ? recorded.action : std::nullopt),
                   mode, seen);
  }
}

const char* const WEEK_PROFILE = R"({"profile": {"profile_id": "t", "subjects": ["математика"],
  "minimum_average_price": 1500, "price_score_ceiling": 3000, "priority_keywords": ["ЕГЭ"]}})";

std::vector<RecordedCard> tutors_week() {
  using domain::ActionResult;
  return {
      {.card = {.candidate_id = "m1",
                .title = "Подготовка к ЕГЭ по математике",
                .description = "11 класс, профильный уровень, два раза в неделю",
                .url = "https://profi.ru/backoffice/o/m1",
                .subject = "Математика",
                .city = "Москва",
                .person_name = "Анна"},
       .price_text = "3 000 ₽",
       .seen = "2026-03-02T10:00:00+03:00",
       .kind = "action_result",
       .action = ActionResult(true, "sent", "Отклик отправлен", "",
                              "Добрый день, Анна! Готов помочь с подготовкой к ЕГЭ."),
       .picture = true},
      {.card = {.candidate_id = "m6",
                .title = "Математика онлайн",
                .description = "Школьная программа, 6 класс",
                .url = "https://profi.ru/backoffice/o/m6",
                .subject = "Математика",
                .person_name = "Мария"},
       .price_text = "2 800 ₽",
       .seen = "2026-03-02T09:00:00+03:00",
       .kind = "action_result",
       .action = ActionResult(false, "action_failed", "Форма отклика не найдена")},
      {.card = {.candidate_id = "m2",
                .title = "Алгебра для 8 класса",
                .description = "Ёлочные задачи и пробелы в знаниях",
                .url = "https://profi.ru/backoffice/o/m2",
                .subject = "Математика",
                .person_name = "Фёдор"},
       .price_text = "1 200 ₽",
       .seen = "2026-03-01T15:00:00+03:00"},
      {.card = {.candidate_id = "m3",
                .title = "Геометрия, ОГЭ",
                .description = "9 класс, разобрать задачи второй части",
                .url = "https://profi.ru/backoffice/o/m3",
                .subject = "Математика",
                .city = "Казань",
                .person_name = "Пётр"},
       .price_text = "от 2 000 ₽",
       .seen = "2026-02-28T09:30:00+03:00",
       .kind = "action_result",
       .action = ActionResult(true, "prepared", "Текст вставлен, отклик не отправлен", "",
                              "Добрый день, Пётр! Разберём вторую часть ОГЭ.")},
      {.card = {.candidate_id = "c1",
                .title = "Химия",
                .description = "10 класс",
                .url = "https://profi.ru/backoffice/o/c1",
                .subject = "Химия"},
       .price_text = "2 500 ₽",
       .seen = "2026-02-27T18:00:00+03:00"},
      {.card = {.candidate_id = "m4",
                .title = "Математика для студента",
                .description = "Высшая математика, студент первого курса",
                .url = "https://profi.ru/backoffice/o/m4",
                .subject = "Математика",
                .person_name = "Ксения"},
       .price_text = "2 500 ₽",
       .seen = "2026-02-26T12:00:00+03:00"},
      {.card = {.candidate_id = "m5",
                .title = "Олимпиадная математика",
                .description = "Олимпиада, 7 класс",
                .url = "https://profi.ru/backoffice/o/m5",
                .subject = "Математика"},
       .price_text = "2 000 ₽",
       .seen = "2026-02-20T10:00:00+03:00",
       .kind = "held"},
  };
}

void record_tutors_week(const config::DesktopPaths& paths) {
  files::write_file_atomic(paths.profile, WEEK_PROFILE);
  record_cards(paths, config::load_app_config(paths.profile).profile, tutors_week());
}

}  // namespace halvik::desktop::testing
