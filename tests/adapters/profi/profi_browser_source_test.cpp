// The card source against the sandbox board in a real headless Chromium.
#include "halvik/adapters/profi/profi_browser_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#endif

#include "halvik/support/crypto.h"
#include "halvik/support/files.h"
#include "profi_fixture.h"

namespace halvik::profi {
namespace {

namespace fs = std::filesystem;
using testing::DataFolder;
using testing::sandbox;
using testing::sandbox_settings;

std::vector<fs::path> pictures_in(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path());
  return out;
}

json::Json session_in_file(const DataFolder& data) {
  auto state = read_session_file(data.session(), data.protection);
  return state ? *state : json::Json();
}

bool has_session_cookie(const json::Json& state) {
  if (!state.is_object()) return false;
  for (const auto& cookie : state.value("cookies", json::Json::array())) {
    if (cookie.value("name", "") == halvik::testing::MARKETPLACE_SESSION_COOKIE) return true;
  }
  return false;
}

TEST(ProfiBrowserSource, ReadsTheFreshCardsOfTheBoard) {
  DataFolder data;
  const fs::path import = data.write_plain_session("old/profi_storage_state.json");
  const std::string import_before = files::read_file(import);
  // The reading's time is the given clock's, not the computer's.
  ProfiBrowserSource source(sandbox_settings(), data.session(), import, false, data.screenshots(),
                            data.protection, std::make_shared<const testing::FixedClock>());
  ProfiSourceScope scope(source);
  // A picture written just now stays, though the reading's clock is years ahead: pictures
  // are aged by the clock that stamped their files.
  const fs::path recent = data.screenshots() / "20261215_100000_sent_0a1b2c.png";
  fs::create_directories(data.screenshots());
  files::write_file_atomic(recent, "picture");

  const std::vector<domain::Candidate> cards = source.fetch_candidates();

  // Below or too near the recommendations heading, without a fresh time, without a price or
  // in a promotion: not taken. Two time elements in one card give it once.
  struct Expected {
    const char* title;
    const char* price;
    const char* grade;
    const char* city;
    const char* person;
    bool remote;
    bool left_by_student;
    int minutes_old;
    int picture_height;
  };
  const Expected expected[] = {
      {"Математика", "1500 ₽", "9 класс", "Москва", "Мария", true, true, 0, 168},
      {"Алгебра и начала анализа", "1000-2000 ₽", "10 класс", "", "Ольга", true, false, 15, 168},
      {"Физика", "от 1200 ₽", "8 класс", "Москва", "", false, false, 3, 168},
      // The 299-pixel summary is passed over for the whole card, which holds the price.
      {"Английский язык", "2000 ₽", "Студент", "Краснодар", "Дмитрий", false, false, 0, 248},
      {"Химия", "до 2500 ₽", "11 класс", "Москва, м. Университет", "Игорь", false, false, 0,
       168},
  };
  ASSERT_EQ(cards.size(), std::size(expected));
  const time::DateTime read_at = *time::parse_iso(testing::FixedClock::TIME);
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const domain::Candidate& card = cards[i];
    const Expected& want = expected[i];
    SCOPED_TRACE(want.title);
    EXPECT_EQ(card.title, want.title);
    EXPECT_EQ(card.price.display(), want.price);
    EXPECT_EQ(card.grade, want.grade);
    EXPECT_EQ(card.city, want.city);
    EXPECT_EQ(card.person_name, want.person);
    EXPECT_EQ(card.remote, want.remote);
    EXPECT_EQ(card.left_by_student(), want.left_by_student);
    EXPECT_EQ(card.published_at, read_at.plus_seconds(-60.0 * want.minutes_old));
    EXPECT_EQ(card.source, "profi-live");
    EXPECT_EQ(card.candidate_id.size(), 64u);

    // A picture of the card element alone, named by the reading time and the identifier.
    const fs::path picture = card.metadata.value("screenshot_path", "");
    EXPECT_EQ(picture.parent_path(), data.screenshots());
    EXPECT_EQ(picture.filename().string(),
              "20310504_090307_card_" + card.candidate_id.substr(0, 12) + ".png");
    EXPECT_EQ(testing::png_file_size(picture), (std::pair{800, want.picture_height}));
  }
  // No picture for cards that gave no candidate. The two cards of one order share a file
  // name within a second, the later picture replacing the earlier.
  std::set<fs::path> taken;
  for (const auto& card : cards) taken.insert(card.metadata.value("screenshot_path", ""));
  taken.insert(recent);
  const auto files_present = pictures_in(data.screenshots());
  EXPECT_EQ(std::set<fs::path>(files_present.begin(), files_present.end()), taken);

  // Links as found; the same order through a tracking link and a trailing slash is one id.
  const std::string base = sandbox().url();
  EXPECT_EQ(cards[0].url, base + "/order/primary?o=101&utm_source=feed&ref=board");
  EXPECT_EQ(cards[1].url, base + "/order/primary/?o=101");
  EXPECT_EQ(cards[0].candidate_id, cards[1].candidate_id);
  EXPECT_EQ(cards[0].candidate_id, crypto::sha256_hex(base + "/order/primary?o=101"));
  EXPECT_EQ(cards[2].candidate_id,
            crypto::sha256_hex(base + "/order/view?grade=8&note=a+b&subject=physics"));
  EXPECT_EQ(cards[4].url, "");

  // The session is saved protected after the reading; the import file is never written.
  const std::string stored = files::read_file(data.session());
  EXPECT_TRUE(data.protection.is_protected(stored));
  EXPECT_EQ(stored.find("profi_sid"), std::string::npos);
  const json::Json state = session_in_file(data);
  EXPECT_TRUE(has_session_cookie(state));
  EXPECT_NE(state.dump().find("board.lastVisit"), std::string::npos);
  EXPECT_EQ(files::read_file(import), import_before);

  // A second reading gives the same identifiers, the card without a link included.
  const std::vector<domain::Candidate> again = source.fetch_candidates();
  ASSERT_EQ(again.size(), cards.size());
  for (std::size_t i = 0; i < cards.size(); ++i) {
    EXPECT_EQ(again[i].candidate_id, cards[i].candidate_id) << cards[i].title;
  }
}

TEST(ProfiBrowserSource, LoginPagesAskForALogin) {
  const std::string expired = sandbox().issue_session();
  sandbox().expire_session(expired);

  struct Case {
    const char* name;
    // The import file's content, if any.
    std::optional<std::string> import;
  };
  const Case cases[] = {
      {"no session: redirected to the login address", std::nullopt},
      {"expired session: a password field on the board",
       json::dump_indented(sandbox().storage_state(expired))},
      // Damaged session files count as none: the reading asks for a login instead of the
      // source failing to start for good.
      {"damaged session file", "aesgcm:not-base64!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFolder data;
    std::optional<fs::path> import;
    if (c.import) import = data.dir.write("import.json", *c.import);
    ProfiBrowserSource source(sandbox_settings(), data.session(), import, false, data.screenshots(),
                              data.protection);
    ProfiSourceScope scope(source);
    try {
      source.fetch_candidates();
      ADD_FAILURE() << "no ProfiAuthenticationRequired";
    } catch (const ProfiAuthenticationRequired& e) {
      EXPECT_STREQ(e.what(), "Profi session is not authorized. Run the 'login' command first.");
      EXPECT_STREQ(e.type_name(), "ProfiAuthenticationRequired");
    }
    EXPECT_FALSE(fs::exists(data.session()));
    EXPECT_TRUE(pictures_in(data.screenshots()).empty());
  }
}

TEST(ProfiBrowserSource, ALoginByHandIsSavedForTheNextSource) {
  DataFolder data;
  testing::WindowDisplay display;
  {
    // The login flow's source shows its window whatever the settings say.
    config::LiveSettings settings = sandbox_settings();
    settings.browser_args = {"--start-minimized"};
    ProfiBrowserSource login(settings, data.session(), std::nullopt, /*interactive=*/true,
                             std::nullopt, data.protection);
    ProfiSourceScope scope(login);
    ASSERT_FALSE(login.browser()->headless());
    login.open_login_page();
    cdp::Page& page = login.page();
    EXPECT_EQ(page.evaluate("[innerWidth, innerHeight]"), json::Json::array({1440, 900}));
    EXPECT_NE(page.url().find("/auth/login"), std::string::npos);
    // The tutor's part.
    page.find_first(cdp::Selector::css("input[name='login']"))->fill("tutor@example.org");
    page.find_first(cdp::Selector::css("input[type='password']"))->fill("secret");
    page.find_first(cdp::Selector::text("Войти").among("button"))->click();
    ASSERT_TRUE(page.wait_for_function("location.pathname === '/orders'",
                                       std::chrono::milliseconds(10000)));
    login.save_session();
  }
  ASSERT_TRUE(has_session_cookie(session_in_file(data)));

  ProfiBrowserSource monitor(sandbox_settings(), data.session(), std::nullopt, false, std::nullopt,
                             data.protection);
  ProfiSourceScope scope(monitor);
  const auto cards = monitor.fetch_candidates();
  EXPECT_EQ(cards.size(), 5u);
  // Without a folder for them, no pictures.
  for (const auto& card : cards) EXPECT_FALSE(card.metadata.contains("screenshot_path"));
}

TEST(ProfiBrowserSource, AClosedBrowserIsReopenedWithTheSavedSession) {
  testing::WindowDisplay display;
  struct Case {
    const char* name;
    bool headless;
    void (*end)(ProfiBrowserSource&);
  };
  const Case cases[] = {
#ifndef _WIN32
      {"killed from outside", true,
       [](ProfiBrowserSource& s) {
         ASSERT_EQ(::kill(static_cast<pid_t>(s.browser()->pid()), SIGKILL), 0);
       }},
#endif
      // Closing the only tab is what closing the window by hand does.
      {"window closed by hand", false,
       [](ProfiBrowserSource& s) {
         const json::Json info = s.page().send("Target.getTargetInfo");
         s.page().send("Target.closeTarget", {{"targetId", info["targetInfo"]["targetId"]}});
       }},
      // A browser on its way out may still answer, with its cookies already gone: what it
      // reports must not replace the session saved after the last reading.
      {"tab closed by a browser that lost its cookies", true,
       [](ProfiBrowserSource& s) {
         s.page().send("Network.clearBrowserCookies");
         const json::Json info = s.page().send("Target.getTargetInfo");
         s.page().send("Target.closeTarget", {{"targetId", info["targetInfo"]["targetId"]}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFolder data;
    const fs::path import = data.write_plain_session("import.json");
    config::LiveSettings settings = sandbox_settings();
    settings.headless = c.headless;
    ProfiBrowserSource source(settings, data.session(), import, false, std::nullopt,
                              data.protection);
    ProfiSourceScope scope(source);
    ASSERT_EQ(source.fetch_candidates().size(), 5u);
    // From now on only the file saved after the reading holds the session.
    fs::remove(import);

    EXPECT_FALSE(source.ensure_browser_open());
    c.end(source);
    for (int i = 0; i < 100 && source.is_browser_open(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(source.is_browser_open());

    EXPECT_TRUE(source.ensure_browser_open());
    EXPECT_TRUE(source.is_browser_open());
    EXPECT_EQ(source.fetch_candidates().size(), 5u);
  }
}

TEST(ProfiBrowserSource, TheLoginFlowAlwaysShowsItsWindow) {
  DataFolder data;
  config::LiveSettings settings = sandbox_settings();
  settings.browser_args = {"--start-minimized", "--lang=ru", "--start-minimized"};
  struct Case {
    bool headless;
    bool interactive;
    std::vector<std::string> arguments;
    bool headless_launch;
  };
  const Case cases[] = {
      {true, false, settings.browser_args, true},
      {false, false, settings.browser_args, false},
      {true, true, {"--lang=ru"}, false},
  };
  for (const Case& c : cases) {
    settings.headless = c.headless;
    ProfiBrowserSource source(settings, data.session(), std::nullopt, c.interactive, std::nullopt,
                              data.protection);
    const cdp::LaunchOptions options = source.launch_options();
    EXPECT_EQ(options.extra_arguments, c.arguments);
    EXPECT_EQ(options.headless, c.headless_launch);
  }
}

TEST(ProfiBrowserSource, FailuresBeforeAndAtStart) {
  DataFolder data;
  ProfiBrowserSource idle(sandbox_settings(), data.session(), std::nullopt, false, std::nullopt,
                          data.protection);
  EXPECT_FALSE(idle.is_browser_open());
  for (auto operation : {+[](ProfiBrowserSource& s) { s.page(); },
                         +[](ProfiBrowserSource& s) { s.fetch_candidates(); },
                         +[](ProfiBrowserSource& s) { s.open_login_page(); }}) {
    try {
      operation(idle);
      ADD_FAILURE() << "no error before start()";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "ProfiBrowserSource.start() must be called first");
    }
  }
  idle.save_session();
  idle.close();
  EXPECT_FALSE(fs::exists(data.session()));

  config::LiveSettings settings = sandbox_settings();
  settings.browser_executable_path = data.dir / "no-such-browser";
  ProfiBrowserSource broken(settings, data.session(), std::nullopt, false, std::nullopt,
                            data.protection);
  try {
    broken.start();
    ADD_FAILURE() << "started without a browser";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Could not launch the configured browser: "))
        << e.what();
  }
  EXPECT_FALSE(broken.is_browser_open());
}

}  // namespace
}  // namespace halvik::profi
