#include "halvik/desktop/history_tab.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "halvik/desktop/controller/history_texts.h"
#include "halvik/desktop/metrics.h"
#include "halvik/desktop/scrolled_frame.h"
#include "halvik/desktop/window_helpers.h"
#include "halvik/support/files.h"

namespace halvik::desktop {

namespace m = metrics;
namespace t = texts::history;

namespace {

constexpr int COLUMNS = 6;
// Where a row keeps its card's identifier.
constexpr int ID_ROLE = Qt::UserRole + 1;

QLabel* label(std::string_view text, std::string_view role, QWidget* parent) {
  return set_role(new QLabel(q(text), parent), role);
}

QLabel* wrapped(std::string_view role, QWidget* parent) {
  auto* widget = set_role(new QLabel(parent), role);
  widget->setWordWrap(true);
  widget->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  widget->setTextInteractionFlags(Qt::TextSelectableByMouse);
  widget->setProperty("wrapLength", m::DETAIL_WRAP);
  bind_responsive_wrap(widget);
  return widget;
}

QString capitalised(const std::string& text) {
  QString out = q(text);
  if (!out.isEmpty()) out[0] = out[0].toUpper();
  return out;
}

std::string_view period_text(HistoryPeriod period) {
  switch (period) {
    case HistoryPeriod::TODAY:
      return t::PERIOD_TODAY;
    case HistoryPeriod::WEEK:
      return t::PERIOD_WEEK;
    case HistoryPeriod::MONTH:
      return t::PERIOD_MONTH;
    case HistoryPeriod::QUARTER:
      return t::PERIOD_QUARTER;
    case HistoryPeriod::ALL:
      break;
  }
  return t::PERIOD_ALL;
}

// The badge of an outcome takes the look of the status it resembles.
std::string_view badge_role(HistoryTone tone) {
  switch (tone) {
    case HistoryTone::ANSWERED:
      return "StatusRunning.TLabel";
    case HistoryTone::PREPARED:
      return "StatusWorking.TLabel";
    case HistoryTone::WAITING:
      return "StatusWarning.TLabel";
    case HistoryTone::FAILED:
      return "StatusError.TLabel";
    case HistoryTone::SKIPPED:
      break;
  }
  return "StatusStopped.TLabel";
}

}  // namespace

HistoryTab::HistoryTab(TabServices& services, QWidget* parent, const ThemeTokens& tokens)
    : QWidget(parent),
      services_(services),
      tokens_(tokens),
      open_url_([](const QString& url) { QDesktopServices::openUrl(QUrl(url)); }) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(build_toolbar());
  column->addSpacing(m::CARD_GAP);
  column->addWidget(build_filters());
  column->addSpacing(m::CARD_GAP);
  auto* body = new QHBoxLayout;
  body->setSpacing(m::CARD_GAP);
  body->addWidget(build_table(), 1);
  body->addWidget(build_detail());
  column->addLayout(body, 1);

  typing_.setSingleShot(true);
  typing_.setInterval(m::HISTORY_SEARCH_DELAY_MS);
  connect(&typing_, &QTimer::timeout, this, [this] { search_now(); });

  HistoryDisplay& display = services_.controller.history();
  QPointer<HistoryTab> self(this);
  display.filter.watch([self](const HistoryFilter& f) {
    if (self) self->show_filter(f);
  });
  display.view.watch([self](const std::optional<HistoryView>& view) {
    if (self) self->show_view(view);
  });
  display.detail.watch([self](const std::optional<HistoryDetail>& detail) {
    if (self) self->show_detail(detail);
  });
  display.error.watch([self](const std::string& error) {
    if (!self) return;
    self->widgets_.error->setText(q(error));
    self->widgets_.error->setVisible(!error.empty());
  });
}

QWidget* HistoryTab::build_toolbar() {
  Widgets& w = widgets_;
  WindowController& c = services_.controller;
  const ListToolbar bar =
      list_toolbar(this, q(t::HEADING), q(t::EXPORT), "Secondary.TButton", q(t::REFRESH));
  w.summary = bar.summary;
  w.summary->setText(q(t::NOT_READ_YET));
  w.export_csv = bar.first;
  w.refresh = bar.second;
  connect(w.refresh, &QPushButton::clicked, this,
          [&c] { c.guarded(t::REFRESH, [&c] { c.refresh_history(); }); });
  connect(w.export_csv, &QPushButton::clicked, this,
          [this, &c] { c.guarded(t::EXPORT, [this] { export_rows(); }); });
  return bar.bar;
}

QWidget* HistoryTab::build_filters() {
  Widgets& w = widgets_;
  auto* card = set_role(new QFrame(this), "Card.TFrame");
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(m::HISTORY_CARD.horizontal, m::HISTORY_CARD.vertical,
                             m::HISTORY_CARD.horizontal, m::HISTORY_CARD.vertical);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(m::HISTORY_FILTER_GAP);
  w.search = char_entry(m::HISTORY_SEARCH_CHARS, card);
  w.search->setPlaceholderText(q(t::SEARCH_PLACEHOLDER));
  w.search->setClearButtonEnabled(true);
  row->addWidget(w.search, 1);

  w.period = new QComboBox(card);
  for (HistoryPeriod period : ALL_HISTORY_PERIODS)
    w.period->addItem(q(period_text(period)), static_cast<int>(period));
  w.outcome = new QComboBox(card);
  // Its longest labels would squeeze the search.
  w.outcome->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  w.outcome->setMinimumContentsLength(m::HISTORY_OUTCOME_CHARS);
  w.outcome->addItem(q(t::ANY_OUTCOME), QString());
  for (const OutcomeChoice& choice : history_outcome_choices())
    w.outcome->addItem(capitalised(choice.label), q(choice.outcome));
  w.accepted = new QComboBox(card);
  w.accepted->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  w.accepted->setMinimumContentsLength(m::HISTORY_OUTCOME_CHARS);
  w.accepted->addItem(q(t::ANY_CARD), static_cast<int>(HistoryAccepted::ANY));
  w.accepted->addItem(q(t::ACCEPTED), static_cast<int>(HistoryAccepted::ACCEPTED));
  w.accepted->addItem(q(t::REJECTED), static_cast<int>(HistoryAccepted::REJECTED));
  row->addWidget(w.period);
  row->addWidget(w.outcome);
  row->addWidget(w.accepted);
  row->addSpacing(m::FIELD_GROUP_GAP - m::HISTORY_FILTER_GAP);
  row->addWidget(label(t::PRICE_FROM, "CardMuted.TLabel", card));
  w.price_from = char_entry(m::HISTORY_PRICE_CHARS, card);
  row->addWidget(w.price_from);
  row->addWidget(label(t::PRICE_TO, "CardMuted.TLabel", card));
  w.price_to = char_entry(m::HISTORY_PRICE_CHARS, card);
  row->addWidget(w.price_to);
  // The search takes whatever the filters leave.
  for (QLineEdit* price : {w.price_from, w.price_to}) price->setFixedWidth(price->minimumWidth());
  column->addLayout(row);
  w.error = label({}, "CardDanger.TLabel", card);
  w.error->setContentsMargins(0, m::HISTORY_ERROR_ABOVE, 0, 0);
  w.error->setWordWrap(true);
  w.error->hide();
  column->addWidget(w.error);

  // Typing searches once it pauses; a choice searches at once.
  for (QLineEdit* field : {w.search, w.price_from, w.price_to})
    connect(field, &QLineEdit::textEdited, this, [this] { typing_.start(); });
  connect(w.search, &QLineEdit::returnPressed, this, [this] { search_now(); });
  for (QComboBox* box : {w.period, w.outcome, w.accepted})
    connect(box, &QComboBox::currentIndexChanged, this, [this] {
      if (!showing_filter_) search_now();
    });
  return card;
}

QWidget* HistoryTab::build_table() {
  Widgets& w = widgets_;
  WindowController& c = services_.controller;
  auto* card = set_role(new QFrame(this), "Card.TFrame");
  auto* inside = new QVBoxLayout(card);
  const int pad = m::QUEUE_CARD_PADDING;
  inside->setContentsMargins(pad, pad, pad, pad);
  inside->setSpacing(pad);
  w.rows = new QStackedWidget(card);
  w.table = new QTreeWidget(w.rows);
  w.table->setRootIsDecorated(false);
  w.table->setUniformRowHeights(true);
  w.table->setSelectionMode(QAbstractItemView::SingleSelection);
  w.table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  w.table->setHeaderLabels(
      {q(t::SEEN), q(t::TITLE), q(t::SUBJECT), q(t::PRICE), q(t::SCORE), q(t::OUTCOME)});
  for (int i = 0; i < COLUMNS; ++i) w.table->setColumnWidth(i, m::HISTORY_COLUMN_WIDTHS[i]);
  w.table->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  w.table->header()->setStretchLastSection(false);
  w.table->header()->setSectionResizeMode(m::HISTORY_TITLE_COLUMN, QHeaderView::Stretch);
  w.table->setMinimumHeight(0);
  w.no_rows = label({}, "CardHelper.TLabel", w.rows);
  w.no_rows->setAlignment(Qt::AlignCenter);
  w.no_rows->setWordWrap(true);
  w.rows->addWidget(w.table);
  w.rows->addWidget(w.no_rows);
  inside->addWidget(w.rows, 1);
  w.more = set_role(new QPushButton(q(t::MORE), card), "Ghost.TButton");
  w.more->hide();
  inside->addWidget(w.more, 0, Qt::AlignHCenter);

  connect(w.table, &QTreeWidget::currentItemChanged, this,
          [&c](QTreeWidgetItem* item, QTreeWidgetItem*) {
            if (!item) return;
            const std::string id = item->data(0, ID_ROLE).toString().toStdString();
            c.guarded(t::HEADING, [&c, &id] { c.show_history_card(id); });
          });
  connect(w.more, &QPushButton::clicked, this,
          [&c] { c.guarded(t::MORE, [&c] { c.more_history(); }); });
  return card;
}

QWidget* HistoryTab::build_detail() {
  Widgets& w = widgets_;
  auto* page = new VerticalScrolledFrame(this);
  page->setFixedWidth(m::HISTORY_DETAIL_WIDTH);
  auto* holder = new QVBoxLayout(page->content);
  holder->setContentsMargins(0, 0, 0, 0);
  auto* card = set_role(new QFrame(page->content), "Card.TFrame");
  holder->addWidget(card);
  holder->addStretch(1);
  auto* inside = new QVBoxLayout(card);
  inside->setContentsMargins(m::HISTORY_CARD.horizontal, m::HISTORY_CARD.vertical,
                             m::HISTORY_CARD.horizontal, m::HISTORY_CARD.vertical);
  w.detail = new QStackedWidget(card);
  inside->addWidget(w.detail);

  auto* choose = label(t::CHOOSE_CARD, "CardHelper.TLabel", w.detail);
  choose->setWordWrap(true);
  choose->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  w.detail->addWidget(choose);

  auto* body = set_role(new QFrame(w.detail), "CardBody.TFrame");
  auto* lines = new QVBoxLayout(body);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(m::DETAIL_LINE_GAP);
  w.title = wrapped("CardTitle.TLabel", body);
  w.facts = wrapped("CardHelper.TLabel", body);
  w.outcome_badge = set_role(new QLabel(body), "StatusStopped.TLabel");
  w.price_score = wrapped("Card.TLabel", body);
  w.seen = wrapped("CardMuted.TLabel", body);
  w.open_order = set_role(new QPushButton(q(t::OPEN_ORDER), body), "Primary.TButton");
  lines->addWidget(w.title);
  lines->addWidget(w.facts);
  lines->addSpacing(m::DETAIL_LINE_GAP);
  lines->addWidget(w.outcome_badge, 0, Qt::AlignLeft);
  lines->addWidget(w.price_score);
  lines->addWidget(w.seen);
  lines->addSpacing(m::DETAIL_LINE_GAP);
  lines->addWidget(w.open_order, 0, Qt::AlignLeft);

  auto section = [&](std::string_view heading) {
    lines->addSpacing(m::DETAIL_SECTION_GAP);
    QLabel* title = label(heading, "Card.TLabel", body);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    lines->addWidget(title);
    return title;
  };
  // The card's picture first: it is what the tutor recognises an order by.
  section(t::PICTURE);
  w.picture = wrapped("CardHelper.TLabel", body);
  lines->addWidget(w.picture);
  w.reasons_heading = section(t::REASONS);
  w.reasons = wrapped("Card.TLabel", body);
  lines->addWidget(w.reasons);
  section(t::RESPONSE);
  w.response = new QPlainTextEdit(body);
  w.response->setReadOnly(true);
  w.response->setFont(theme_font(tokens_, 9));
  style_text_widget(w.response);
  w.response->setFixedHeight(QFontMetrics(w.response->font()).lineSpacing() *
                                 m::DETAIL_RESPONSE_LINES +
                             2 * m::TEXT_AREA_LIGHT.vertical + 2);
  w.no_response = label(t::NO_RESPONSE, "CardHelper.TLabel", body);
  lines->addWidget(w.response);
  lines->addWidget(w.no_response);
  w.action_heading = section(t::ACTION);
  w.action = wrapped("CardHelper.TLabel", body);
  lines->addWidget(w.action);
  w.detail->addWidget(body);

  connect(w.open_order, &QPushButton::clicked, this, [this] {
    if (!order_url_.isEmpty()) open_url_(order_url_);
  });
  page->bind_mousewheel_tree();
  return page;
}

HistoryFilter HistoryTab::filter() const {
  const Widgets& w = widgets_;
  return HistoryFilter{
      .words = w.search->text().toStdString(),
      .period = static_cast<HistoryPeriod>(w.period->currentData().toInt()),
      .outcome = w.outcome->currentData().toString().toStdString(),
      .accepted = static_cast<HistoryAccepted>(w.accepted->currentData().toInt()),
      .price_from = w.price_from->text().toStdString(),
      .price_to = w.price_to->text().toStdString(),
  };
}

void HistoryTab::show_filter(const HistoryFilter& f) {
  if (f == filter()) return;
  Widgets& w = widgets_;
  showing_filter_ = true;
  w.search->setText(q(f.words));
  w.period->setCurrentIndex(w.period->findData(static_cast<int>(f.period)));
  w.outcome->setCurrentIndex(std::max(0, w.outcome->findData(q(f.outcome))));
  w.accepted->setCurrentIndex(w.accepted->findData(static_cast<int>(f.accepted)));
  w.price_from->setText(q(f.price_from));
  w.price_to->setText(q(f.price_to));
  showing_filter_ = false;
}

void HistoryTab::search_now() {
  typing_.stop();
  WindowController& c = services_.controller;
  const HistoryFilter wanted = filter();
  c.guarded(t::HEADING, [&c, &wanted] { c.search_history(wanted); });
}

void HistoryTab::show_view(const std::optional<HistoryView>& view) {
  Widgets& w = widgets_;
  if (!view) {
    w.summary->setText(q(t::NOT_READ_YET));
    return;
  }
  w.summary->setText(q(view->summary()));
  w.export_csv->setEnabled(view->total > 0);
  // The card in the details stays chosen in the rows, wherever it came from.
  const std::optional<HistoryDetail>& detail = services_.controller.history().detail.get();
  QString chosen;
  if (detail)
    chosen = q(detail->candidate_id);
  else if (w.table->currentItem())
    chosen = w.table->currentItem()->data(0, ID_ROLE).toString();
  // Rebuilding the rows must not choose a card on its own.
  const QSignalBlocker quiet(w.table);
  w.table->clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(view->rows.size()));
  QTreeWidgetItem* again = nullptr;
  for (const HistoryRow& row : view->rows) {
    auto* item = new QTreeWidgetItem(
        {q(row.seen), q(row.title), q(row.subject), q(row.price), q(row.score), q(row.outcome)});
    item->setData(0, ID_ROLE, q(row.candidate_id));
    item->setToolTip(m::HISTORY_TITLE_COLUMN, q(row.title));
    item->setToolTip(COLUMNS - 1, q(row.outcome));
    std::string_view background = tokens_.surface;
    std::string_view outcome = tokens_.text;
    std::string_view text = tokens_.text;
    switch (row.tone) {
      case HistoryTone::ANSWERED:
        background = tokens_.success_soft;
        outcome = tokens_.success;
        break;
      case HistoryTone::PREPARED:
        outcome = tokens_.accent;
        break;
      case HistoryTone::WAITING:
        background = COLOURS.queue_pending_row;
        outcome = tokens_.warning;
        break;
      case HistoryTone::FAILED:
        background = COLOURS.queue_invalid_row;
        outcome = tokens_.danger;
        break;
      case HistoryTone::SKIPPED:
        text = outcome = tokens_.muted;
        break;
    }
    for (int i = 0; i < COLUMNS; ++i) {
      item->setBackground(i, color(background));
      item->setForeground(i, color(i == COLUMNS - 1 ? outcome : text));
    }
    if (q(row.candidate_id) == chosen) again = item;
    items.push_back(item);
  }
  w.table->addTopLevelItems(items);
  if (again) w.table->setCurrentItem(again);
  if (view->rows.empty()) {
    w.no_rows->setText(q(view->history_empty ? t::EMPTY : t::NOTHING_FOUND));
    w.rows->setCurrentWidget(w.no_rows);
  } else {
    w.rows->setCurrentWidget(w.table);
  }
  w.more->setVisible(view->has_more());
}

void HistoryTab::show_detail(const std::optional<HistoryDetail>& detail) {
  Widgets& w = widgets_;
  if (!detail) {
    w.detail->setCurrentIndex(0);
    order_url_.clear();
    return;
  }
  const HistoryDetail& d = *detail;
  select_row(q(d.candidate_id));
  w.title->setText(q(d.title));
  w.facts->setText(q(d.facts));
  w.outcome_badge->setText(q(d.outcome));
  apply_role(w.outcome_badge, badge_role(d.tone));
  w.price_score->setText(q(d.price) + QStringLiteral(" · ") + q(d.score));
  w.seen->setText(q(d.seen) + QStringLiteral("\n") + q(d.mode));
  order_url_ = q(d.order_url);
  w.open_order->setVisible(!order_url_.isEmpty());
  w.reasons_heading->setText(q(d.accepted ? t::REASONS : t::REJECTION_REASONS));
  QStringList reasons;
  for (const std::string& reason : d.reasons) reasons << QStringLiteral("• ") + q(reason);
  w.reasons->setText(reasons.isEmpty() ? q(t::NO_REASONS) : reasons.join(QLatin1Char('\n')));
  w.response->setPlainText(q(d.response));
  w.response->setVisible(!d.response.empty());
  w.no_response->setVisible(d.response.empty());
  // A card nothing was done with on the marketplace has no action to tell.
  w.action->setText(q(d.action));
  w.action_heading->setVisible(!d.action.empty());
  w.action->setVisible(!d.action.empty());
  const QString file = q(d.picture);
  if (file != picture_file_ || file.isEmpty()) {
    picture_file_ = file;
    QPixmap shot(file);
    if (!file.isEmpty() && !shot.isNull()) {
      w.picture->setPixmap(
          shot.width() > m::DETAIL_PICTURE_WIDTH
              ? shot.scaledToWidth(m::DETAIL_PICTURE_WIDTH, Qt::SmoothTransformation)
              : shot);
    } else {
      w.picture->setText(q(d.picture_gone ? t::PICTURE_GONE : t::NO_PICTURE));
    }
  }
  w.detail->setCurrentIndex(1);
}

void HistoryTab::select_row(const QString& candidate_id) {
  QTreeWidget* table = widgets_.table;
  QTreeWidgetItem* current = table->currentItem();
  if (current && current->data(0, ID_ROLE).toString() == candidate_id) return;
  const QSignalBlocker quiet(table);
  for (int i = 0; i < table->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = table->topLevelItem(i);
    if (item->data(0, ID_ROLE).toString() != candidate_id) continue;
    table->setCurrentItem(item);
    table->scrollToItem(item);
    return;
  }
  table->clearSelection();
}

void HistoryTab::export_rows() {
  QFileDialog dialog(services_.window, q(t::EXPORT_TITLE));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(q(t::EXPORT_FILTER));
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  dialog.selectFile(q(t::EXPORT_FILE));
  if (services_.dialogs.run(dialog) != QDialog::Accepted) return;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return;
  services_.controller.export_history(files::path_from_utf8(chosen.first().toStdString()));
}

}  // namespace halvik::desktop
