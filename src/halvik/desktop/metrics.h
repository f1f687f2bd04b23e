// Every size of the window's builders, by meaning: paddings, gaps, widths and wrap lengths in
// pixels, field widths in characters. A builder takes its numbers from here only.
#pragma once

namespace halvik::desktop::metrics {

// A padding a×b: a pixels left and right, b above and below.
struct Padding {
  int horizontal = 0;
  int vertical = 0;
};
// Space around a page: left, top, right, bottom.
struct Margins {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The frame.
inline constexpr int WINDOW_WIDTH = 1120;
inline constexpr int WINDOW_HEIGHT = 820;
inline constexpr int WINDOW_MIN_WIDTH = 960;
inline constexpr int WINDOW_MIN_HEIGHT = 700;
inline constexpr int OUTER_PADDING = 16;
inline constexpr Padding HERO_PADDING{18, 12};
inline constexpr int HERO_GAP = 12;      // right of the monogram, and under the band
inline constexpr int HERO_LINE_GAP = 1;  // between the title and the subtitle
inline constexpr Margins PAGE_MARGINS{2, 12, 2, 2};
inline constexpr int TITLEBAR_RETINT_MS = 50;

// Shared by the tabs.
inline constexpr int CARD_GAP = 12;           // between cards, and under a toolbar's row
inline constexpr int BUTTON_GAP = 8;          // between neighbouring buttons
inline constexpr int HEADING_GAP = 9;         // between a card's heading and its body
inline constexpr int HEADING_HELPER_GAP = 2;  // between a heading's row and its line
inline constexpr int HEADING_WRAP = 470;
inline constexpr int HELP_BUTTON_CHARS = 3;
inline constexpr int BUTTON_PADDING = 13;  // left and right of a button's label
inline constexpr int ENTRY_PADDING = 9;    // left and right inside an entry
inline constexpr int COMBO_ARROW = 18;
inline constexpr int WRAP_MINIMUM = 120;

// The monitor tab.
inline constexpr Padding MONITOR_TOOLBAR{14, 11};
inline constexpr Padding MODE_CARD{16, 13};
inline constexpr int SEGMENT_TRACK_PADDING = 3;
inline constexpr int SEGMENT_GAP = 2;
inline constexpr int MODE_DESCRIPTION_WRAP = 900;
inline constexpr Padding TIMER_CARD{15, 10};
inline constexpr int TIMER_ICON_GAP = 10;
inline constexpr int COUNTERS_GAP = 13;  // above the counters and above the feed heading
inline constexpr int SECTION_GAP = 7;    // under a section title and the feed heading
inline constexpr int GROUP_GAP = 17;     // between the last-cycle and the today cards
inline constexpr int METRIC_GAP = 5;     // beside a metric card within its group
inline constexpr int METRIC_BAR_HEIGHT = 3;
inline constexpr int METRIC_BAR_MARGIN = 10;
inline constexpr int METRIC_BAR_TOP = 7;
inline constexpr Padding METRIC_BODY{3, 2};
inline constexpr Margins METRIC_BODY_MARGINS{8, 2, 8, 6};
inline constexpr int METRIC_LINE_GAP = 2;
inline constexpr int FEED_PADDING = 8;

// The form tabs.
inline constexpr Padding FORM_TOOLBAR{14, 10};
inline constexpr int FORM_TOOLBAR_GAP = 10;
inline constexpr Padding PROFILE_CARD{16, 12};
inline constexpr int PROFILE_COLUMN_GAP = 12;
inline constexpr int HOURS_CHARS = 7;
inline constexpr int PRICE_CHARS = 9;
inline constexpr int FIELD_LABEL_GAP = 8;  // between a field's label and its entry
inline constexpr int HOURS_DASH_GAP = 5;
inline constexpr int FIELD_GROUP_GAP = 18;
inline constexpr int MESSAGE_LABEL_GAP = 4;
inline constexpr int TEMPLATE_LINES = 2;
inline constexpr Padding TEXT_AREA_LIGHT{10, 8};
inline constexpr int ROW_GAP = 5;
inline constexpr int ADD_BUTTON_GAP = 7;
inline constexpr int REMOVE_BUTTON_GAP = 6;
inline constexpr int GRADE_HEADER_GAP = 4;
inline constexpr int GRADE_CHARS = 8;
inline constexpr int BONUS_CHARS = 16;
inline constexpr int HOUR_CHARS = 6;
inline constexpr int SCORE_CHARS = 7;
inline constexpr int THRESHOLD_LABEL_GAP = 7;

inline constexpr Padding CONNECTIONS_CARD{16, 13};
inline constexpr int STEP_GAP = 14;
inline constexpr int STEP_SUMMARY_WRAP = 300;
inline constexpr int STEP_SUMMARY_ABOVE = 4;
inline constexpr int STEP_SUMMARY_BELOW = 8;
inline constexpr int PROFI_FIELD_GAP = 10;
inline constexpr int PROFI_LABEL_GAP = 4;
inline constexpr int PROFI_CHECK_GAP = 8;
inline constexpr int DELAY_CHARS = 10;
inline constexpr int DELAY_GROUP_GAP = 22;
inline constexpr int DELAY_NOTE_GAP = 5;
inline constexpr int SESSION_NOTE_WRAP = 560;
inline constexpr int TELEGRAM_BODY_GAP = 9;
inline constexpr int TELEGRAM_LABELS_ABOVE = 9;
inline constexpr int TELEGRAM_LABELS_BELOW = 4;
inline constexpr int TIMEOUT_GAP = 10;
inline constexpr int CHAT_GAP = 24;
inline constexpr int TIMEOUT_CHARS = 8;
inline constexpr int TOKEN_TOOLS_ABOVE = 4;
inline constexpr int ONE_CHAT_ABOVE = 6;
inline constexpr int ONE_CHAT_WRAP = 360;
inline constexpr int TELEGRAM_NOTE_ABOVE = 10;
inline constexpr int TELEGRAM_NOTE_WRAP = 980;
inline constexpr int TELEGRAM_COLUMNS[] = {5, 1, 3};
inline constexpr int CHAT_FONT_POINTS = 10;

// The queue tab.
inline constexpr Padding QUEUE_TOOLBAR{16, 12};
inline constexpr int QUEUE_HEADING_GAP = 2;
inline constexpr int QUEUE_CARD_PADDING = 8;
inline constexpr int QUEUE_COLUMN_WIDTHS[] = {150, 120, 260, 100, 300};

// The history tab.
inline constexpr Padding HISTORY_CARD{16, 12};
inline constexpr int HISTORY_FILTER_GAP = 8;  // between the search and the filters
inline constexpr int HISTORY_ERROR_ABOVE = 6;
inline constexpr int HISTORY_SEARCH_CHARS = 28;
inline constexpr int HISTORY_PRICE_CHARS = 7;
inline constexpr int HISTORY_DETAIL_WIDTH = 360;
inline constexpr int HISTORY_COLUMN_WIDTHS[] = {86, 200, 104, 90, 76, 164};
inline constexpr int HISTORY_TITLE_COLUMN = 1;       // the one that takes the spare width
inline constexpr int HISTORY_OUTCOME_CHARS = 14;     // the outcome filter's width
inline constexpr int HISTORY_SEARCH_DELAY_MS = 150;  // typing pauses this long before a search
inline constexpr int DETAIL_WRAP = 310;
inline constexpr int DETAIL_LINE_GAP = 4;
inline constexpr int DETAIL_SECTION_GAP = 14;
inline constexpr int DETAIL_RESPONSE_LINES = 5;
inline constexpr int DETAIL_PICTURE_WIDTH = 320;

// The profile check's dialog.
inline constexpr int CHECK_DAYS[] = {1, 7, 30};
inline constexpr int CHECK_DEFAULT_CHOICE = 1;  // 7 days
inline constexpr int CHECK_COLUMN_WIDTHS[] = {86, 190, 84, 156, 300};

// The window settings card.
inline constexpr int WINDOW_OPTION_GAP = 4;
inline constexpr int WINDOW_NOTE_ABOVE = 8;
inline constexpr int WINDOW_NOTE_WRAP = 760;

// The tray.
inline constexpr int NOTIFICATION_MS = 10000;

// The legal and contacts tabs.
inline constexpr Padding INFO_CARD{22, 20};
inline constexpr int REVISION_ABOVE = 14;
inline constexpr int BUNDLE_ABOVE = 6;
inline constexpr int BUNDLE_WRAP = 760;
inline constexpr int OPEN_ABOVE = 16;
inline constexpr int CONTACTS_ABOVE = 16;
inline constexpr int CONTACT_LABEL_GAP = 18;
inline constexpr int CONTACT_ROW_GAP = 11;
inline constexpr int CONTACT_WRAP = 690;
inline constexpr int CONTACT_COPY_GAP = 12;

// The dialogs.
struct Size {
  int width = 0;
  int height = 0;
};
inline constexpr int DIALOG_PADDING = 22;
inline constexpr Size ACCEPTANCE_SIZE{760, 560};
inline constexpr Size DOCUMENTS_MINIMUM{680, 520};
inline constexpr Padding ACCEPTANCE_HEADING{12, 8};
inline constexpr int ACCEPTANCE_INTRO_ABOVE = 16;
inline constexpr int ACCEPTANCE_INTRO_BELOW = 14;
inline constexpr int ACCEPTANCE_SUMMARY_BELOW = 12;
inline constexpr int ACCEPTANCE_LINK_GAP = 2;
inline constexpr int ACCEPTANCE_LINKS_BELOW = 14;
inline constexpr int ACCEPTANCE_NOTE_BELOW = 12;
inline constexpr int ACCEPTANCE_BUTTONS_ABOVE = 18;
inline constexpr Size VIEWER_SIZE{900, 700};
inline constexpr int VIEWER_PADDING = 18;
inline constexpr int VIEWER_NOTEBOOK_ABOVE = 10;
inline constexpr int VIEWER_NOTEBOOK_BELOW = 12;
inline constexpr int VIEWER_TEXT_MARGIN = 14;
inline constexpr Size NOTICE_SIZE{590, 330};
inline constexpr Size NOTICE_MINIMUM{520, 300};
inline constexpr int NOTICE_MESSAGE_ABOVE = 16;
inline constexpr int NOTICE_BUTTONS_ABOVE = 12 + 8;  // under the message, then above the row
inline constexpr Size WARNING_SIZE{560, 235};
inline constexpr Padding WARNING_PADDING{24, 22};
inline constexpr int WARNING_MARK_GAP = 16;
inline constexpr int WARNING_MARK_POINTS = 17;
inline constexpr int WARNING_MARK_CHARS = 3;
inline constexpr int WARNING_MESSAGE_ABOVE = 7;
inline constexpr int WARNING_WRAP = 430;
inline constexpr int WARNING_BUTTON_ABOVE = 20;
inline constexpr Size CHECK_SIZE{960, 660};
inline constexpr Size CHECK_MINIMUM{760, 520};
inline constexpr int CHECK_SECTION_ABOVE = 16;
inline constexpr int CHECK_TABLE_ABOVE = 7;

}  // namespace halvik::desktop::metrics
