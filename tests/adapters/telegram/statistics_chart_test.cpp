/*
 * Draws the statistics chart to a PNG from small outboxes and checks it by reading single pixels
 * of the loaded image. The expected positions are fixed numbers, so a change to the chart's layout
 * or colours must be matched here. A global test environment keeps one QGuiApplication alive
 * around the tests, while each drawing runs on a thread of its own that is joined before the
 * picture is opened. The last test covers the choice of font file.
 */
#include "halvik/adapters/telegram/statistics_chart.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "testing/testing.h"

namespace halvik::telegram {
namespace {

// Qt draws text only while a QGuiApplication exists; the chart itself runs on a worker
// thread, as it does beside the window.
class QtGuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The offscreen platform lets the tests run without a display; a platform chosen by the caller
    // is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps references to argc and argv for the life of the application, so both are members
    // that outlive it rather than locals.
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[24] = "halvik_telegram_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};
// Registered while globals are initialised, before the tests run. GoogleTest takes ownership and
// deletes the environment, so nothing here may do so.
[[maybe_unused]] ::testing::Environment* const QT_GUI =
    ::testing::AddGlobalTestEnvironment(new QtGuiEnvironment);

const QColor CARDS("#6554df");
const QColor RESPONSES("#099c88");

QImage render_from_worker(const std::filesystem::path& outbox, const std::filesystem::path& png,
                          const char* now) {
  // An exception leaving a thread's function would end the whole process, so its text is carried
  // out in this string. Reading it is free of a race only after the join.
  std::string error;
  std::thread worker([&] {
    try {
      render_statistics_chart(outbox, png, *time::parse_iso(now));
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  worker.join();
  EXPECT_EQ(error, "");
  const std::u8string raw = png.u8string();
  return QImage(QString::fromUtf8(reinterpret_cast<const char*>(raw.data()),
                                  static_cast<qsizetype>(raw.size())));
}

QColor at(const QImage& image, int x, int y) {
  return image.pixelColor(x, y);
}

// Looks for one dark pixel in a rectangle whose edges are included, which shows that text is there
// without depending on the shapes of a font.
bool has_ink(const QImage& image, int x0, int y0, int x1, int y1) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (image.pixelColor(x, y).lightness() < 128) return true;
  return false;
}

std::string delivered(const char* id, const char* when) {
  return std::string(R"({"candidate_id": ")") + id +
         R"(", "delivery_status": "delivered", "delivered_at": ")" + when + "\"}\n";
}

std::string responded(const char* id, const char* when) {
  return std::string(R"({"candidate_id": ")") + id +
         R"(", "kind": "action_result", "action_result": {"success": true, "status": "sent"}, )"
         R"("created_at": ")" +
         when + "\"}\n";
}

TEST(StatisticsChart, BarsAreScaledToTheBusiestDay) {
  halvik::testing::TempDir dir;
  // Cards per day 0,0,0,0,1,2,0; responses 0,0,0,0,0,0,3.
  const auto outbox =
      dir.write("outbox.jsonl",
                delivered("a", "2025-03-10T09:00:00") + delivered("a", "2025-03-11T09:00:00") +
                    delivered("b", "2025-03-11T10:00:00") + responded("a", "2025-03-12T08:00:00") +
                    responded("b", "2025-03-12T08:00:00") + responded("c", "2025-03-12T08:00:00"));
  const QImage image = render_from_worker(outbox, dir / "chart.png", "2025-03-12T12:00:00");

  ASSERT_EQ(image.width(), 1200);
  ASSERT_EQ(image.height(), 850);
  EXPECT_FALSE(image.hasAlphaChannel());
  EXPECT_EQ(at(image, 5, 5), QColor("#f4f6fb"));
  EXPECT_EQ(at(image, 40, 300), QColor("#ffffff")) << "inside the first panel";

  struct Bar {
    int x;
    int baseline;
    int height;  // 0: no bar
    QColor colour;
  };
  // Day columns are 146 pixels apart from x = 155, so the fifth to seventh days stand at 739, 885
  // and 1031. Each panel has its own scale, with its busiest day 155 pixels high: two cards and
  // three responses both reach 155, and one card of two gives 77.5. Baselines are at 405 for cards
  // and 740 for responses.
  const Bar bars[] = {
      {739, 405, 78, CARDS},  // 1 of 2: 77.5 rounds to the even 78
      {885, 405, 155, CARDS},      {1031, 405, 0, CARDS},    {155, 405, 0, CARDS},
      {1031, 740, 155, RESPONSES}, {885, 740, 0, RESPONSES},
  };
  for (const Bar& bar : bars) {
    if (bar.height == 0) {
      EXPECT_NE(at(image, bar.x, bar.baseline - 3), bar.colour) << bar.x;
      continue;
    }
    const int top = bar.baseline - bar.height;
    for (int y : {top, top + bar.height / 2, bar.baseline})
      EXPECT_EQ(at(image, bar.x, y), bar.colour) << bar.x << "," << y;
    EXPECT_EQ(at(image, bar.x, top - 1), QColor("#ffffff")) << bar.x;
    // A bar is 75 pixels wide: 37 on either side of its centre still have its colour, and the 38th
    // does not.
    EXPECT_EQ(at(image, bar.x - 37, bar.baseline - bar.height / 2), bar.colour);
    EXPECT_EQ(at(image, bar.x + 37, bar.baseline - bar.height / 2), bar.colour);
    EXPECT_NE(at(image, bar.x + 38, bar.baseline - bar.height / 2), bar.colour);
    // The count stands 29 pixels above the bar.
    EXPECT_TRUE(has_ink(image, bar.x - 15, top - 29, bar.x + 15, top - 6)) << bar.x;
  }
}

TEST(StatisticsChart, EmptyOutboxDrawsZerosAboveEmptyBaselines) {
  halvik::testing::TempDir dir;
  const QImage image =
      render_from_worker(dir / "absent.jsonl", dir / "chart.png", "2025-03-12T12:00:00");
  ASSERT_FALSE(image.isNull());
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      ASSERT_TRUE(c != CARDS && c != RESPONSES) << "bar pixel at " << x << "," << y;
    }
  // Both panels must show a figure over all seven columns. The first rectangle covers the place of
  // the digit just above the baseline; the second, higher up, must hold no dark pixel.
  for (int baseline : {405, 740})
    for (int x = 155; x <= 1031; x += 146) {
      EXPECT_TRUE(has_ink(image, x - 10, baseline - 29, x + 10, baseline - 6)) << x;
      EXPECT_FALSE(has_ink(image, x - 10, baseline - 60, x + 10, baseline - 31)) << x;
    }
}

TEST(StatisticsChart, FontsComeFromTheWindowsFolderBeforeDejaVu) {
  halvik::testing::TempDir dir;
  const std::filesystem::path dejavu("/usr/share/fonts/truetype/dejavu");
  const auto expected_fallback = [&](const char* name) {
    return std::filesystem::exists(dejavu / name) ? dejavu / name : std::filesystem::path();
  };
  const char* old = std::getenv("WINDIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  // Only the bold file exists in this folder, so the regular face must fall back on its own: the
  // choice is made for each file, not for the folder as a whole.
  const auto arial_bold = dir.write("Fonts/arialbd.ttf", "not really a font");
  qputenv("WINDIR", dir.path().string().c_str());
  EXPECT_EQ(statistics_font_file(true), arial_bold);
  EXPECT_EQ(statistics_font_file(false), expected_fallback("DejaVuSans.ttf"));
  if (saved)
    qputenv("WINDIR", saved->c_str());
  else
    qunsetenv("WINDIR");
  EXPECT_EQ(statistics_font_file(true), expected_fallback("DejaVuSans-Bold.ttf"));
}

}  // namespace
}  // namespace halvik::telegram
