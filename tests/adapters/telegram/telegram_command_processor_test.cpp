/*
 * Drives a TelegramCommandProcessor against a local Bot API sandbox and checks the answers it
 * sends, the report of each poll and the control state it leaves behind. The fixture joins
 * processor and test through one control file in a temporary directory: a test writes the starting
 * state there, and the processor stores its changes and the last handled update number in the same
 * place. The usual order is to queue updates, remember the sandbox's call count, poll, and then
 * look only at calls made after that mark. Update numbers have to rise from one batch to the next,
 * because the stored number decides the offset of the next fetch.
 */
#include "halvik/adapters/telegram/telegram_command_processor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "halvik/adapters/state_store.h"
#include "halvik/support/files.h"
#include "sandbox/botapi/botapi_sandbox.h"
#include "testing/testing.h"

namespace halvik::telegram {
namespace {

namespace fs = std::filesystem;
using application::RuntimeControl;
using domain::RunMode;
using json::Json;
using testing::BotApiReply;
using testing::BotApiSandbox;
using Texts = std::vector<std::string>;

// The same chat in its two spellings: settings hold chat ids as text, while updates carry them as
// JSON numbers. Both have to stay equal, or the owner's messages would count as a stranger's.
constexpr const char* OWNER = "500";
constexpr std::int64_t OWNER_CHAT = 500;
constexpr std::int64_t STRANGER_CHAT = 999;

const std::string NOTIFY_ON =
    "Ок. Мониторинг включён. Режим: Транслятор. Только трансляция карточек в Telegram.";
const std::string MANUAL_ON =
    "Ок. Мониторинг включён. Режим: Ручной. Форма отклика заполняется, отправка остаётся за "
    "вами.";
const std::string AUTO_ON =
    "Ок. Мониторинг включён. Режим: Автомат. Отклики отправляются автоматически без "
    "подтверждения.";
// Begins with the full stop because it is appended to a refusal reason that has none of its own.
const std::string PRICE_EXAMPLE = ". Пример: цена 2500";

// Builds the whole info answer, which the tests compare character by character, so a new or
// reworded command line has to be changed here too. The two figures are the expected ones after
// the processor's own corrections, not the raw values of a statistics provider.
std::string info_text(const char* state, const char* mode, int cards, int responses) {
  return std::string("Статус работы: ") + state + "\nРежим: " + mode +
         "\nКарточек отправлено в Telegram сегодня: " + std::to_string(cards) +
         "\nАвтооткликов сегодня: " + std::to_string(responses) +
         "\n\nДоступные команды:\n"
         "инфо - статус, статистика и список команд\n"
         "статус - текущий статус и режим\n"
         "старт / транслятор - запустить режим «Транслятор»\n"
         "ручной - запустить ручной режим\n"
         "авто / автомат - запустить автоматический режим\n"
         "стоп / пауза - остановить мониторинг\n"
         "цена 2500 - изменить минимально приемлемую цену\n"
         "/id - показать ID этого чата";
}

// The chat id is a Json value so that a test can pass a number as well as text such as "-100500"
// or " 500 ". The message number is derived as ten times the update number, which overflows for
// very large ids.
Json message_update(std::int64_t id, const Json& chat_id, const std::string& text) {
  return {{"update_id", id},
          {"message",
           {{"message_id", id * 10},
            {"chat", {{"id", chat_id}, {"type", "private"}}},
            {"date", 1767225600},
            {"text", text}}}};
}

class CommandProcessorTest : public ::testing::Test {
 protected:
  CommandProcessorTest() {
    settings.bot_token = "77:commands";
    settings.chat_ids = {OWNER};
  }

  // Each call builds a new processor over the same controls and client, so only what is in the
  // control store carries over from one to the next. With the defaults there is no settings
  // editor, no figures and no chart.
  TelegramCommandProcessor processor(config::SettingsEditor* editor = nullptr,
                                     StatisticsProvider statistics = {}, ChartProvider chart = {}) {
    return TelegramCommandProcessor(settings, controls, client, editor, std::move(statistics),
                                    std::move(chart));
  }
  // One getUpdates answer with these texts from the owner, numbered after the last.
  void owner_says(const Texts& texts) {
    Json batch = Json::array();
    // The number is raised before use: with last_id starting at 40, the first text becomes update
    // 41, and last_id afterwards equals the newest queued update.
    for (const std::string& t : texts) batch.push_back(message_update(++last_id, OWNER_CHAT, t));
    sandbox.queue_updates(batch);
  }
  // "chat: text" of every answer and "photo chat: caption" of every picture from `from` on.
  Texts answers(std::size_t from = 0) const {
    // Calls of other methods, getUpdates among them, are left out, so an empty result means that
    // no text and no picture went out. For a picture the multipart order matters: part 0 is the
    // chat, part 1 the caption.
    Texts out;
    const auto calls = sandbox.calls();
    for (std::size_t i = from; i < calls.size(); ++i) {
      const auto& c = calls[i];
      if (c.method == "sendMessage")
        out.push_back(c.json.at("chat_id").get<std::string>() + ": " +
                      c.json.at("text").get<std::string>());
      else if (c.method == "sendPhoto")
        out.push_back("photo " + c.parts.at(0).content + ": " + c.parts.at(1).content);
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse. The state file needs the directory,
  // the control store needs the state file, and the client needs the address of a sandbox that
  // already exists.
  BotApiSandbox sandbox;
  halvik::testing::TempDir dir;
  adapters::JsonFileStateStore state{dir / "control.json"};
  application::RuntimeControlStore controls{state};
  config::TelegramSettings settings;
  std::shared_ptr<TelegramApiClient> client =
      std::make_shared<TelegramApiClient>("77:commands", 5, sandbox.base_address());
  std::int64_t last_id = 40;
};

TEST_F(CommandProcessorTest, EveryCommandTextIsUnderstood) {
  // One row covers several spellings that must behave alike; each spelling is polled alone from
  // the same starting state. The two counts are therefore per message, 0 or 1.
  struct Case {
    Texts texts;
    RuntimeControl before;  // last_update_id is ignored
    std::string answer;     // empty: no answer
    RuntimeControl after;
    // Not the same as being answered: the id question gets an answer with 0 here, while an owner's
    // text that is no command gets none and still counts 1.
    int authorized;
    int applied;
  };
  const RuntimeControl paused_notify{false, RunMode::NOTIFY};
  const RuntimeControl paused_auto{false, RunMode::AUTO};
  const RuntimeControl running_manual{true, RunMode::MANUAL};
  const RuntimeControl running_auto{true, RunMode::AUTO};
  // The spellings cover upper case, outer blanks and runs of inner whitespace, as in "Давай \t
  // Сам". Among the texts that are not commands, "ценa 2500" ends its first word in a look-alike
  // letter; the true price command would be answered even without an editor.
  const Case cases[] = {
      {{"старт", "/старт", "транслятор", "/транслятор", "уведомления", "  СТАРТ ", "Уведомления",
        "/notify"},
       paused_auto,
       NOTIFY_ON,
       {true, RunMode::NOTIFY},
       1,
       1},
      {{"manual", "ручной", "/ручной", "/manual", "РУЧНОЙ"},
       paused_notify,
       MANUAL_ON,
       running_manual,
       1,
       1},
      {{"авто", "/авто", "автомат", "/автомат", "/давайсам", "давай сам", "/давай_сам",
        "Давай \t Сам", "АВТО", "/auto"},
       paused_notify,
       AUTO_ON,
       running_auto,
       1,
       1},
      // The mode is kept while paused.
      {{"стоп", "/стоп", "пауза", "/пауза", "СТОП", "Пауза", "/stop"},
       running_auto,
       "Ок. Мониторинг остановлен.",
       paused_auto,
       1,
       1},
      {{"статус", "/статус", "/status", "Статус"}, running_manual, MANUAL_ON, running_manual, 1, 0},
      {{"статус"},
       paused_auto,
       "Ок. Мониторинг на паузе. Выбран режим: Автомат. Отклики отправляются автоматически без "
       "подтверждения.",
       paused_auto,
       1,
       0},
      // A user's first message to a bot is "/start": it gets the same answer.
      {{"info", "инфо", "/инфо", "помощь", "/help", "/info", "ИНФО", "/start"},
       paused_auto,
       info_text("на паузе", "Автомат", 0, 0),
       paused_auto,
       1,
       0},
      {{"инфо"}, running_manual, info_text("работает", "Ручной", 0, 0), running_manual, 1, 0},
      {{"шаблон1", "шаблон2", "/шаблон1", "/шаблон2", "1 шаблон", "2 шаблон", "шаблон 1",
        "шаблон 2", "/шаблон 1", "/шаблон 2", "/template1", "/template2", "Шаблон  2"},
       running_manual,
       "Выбор шаблонов удалён. Используется единый текст отклика из профиля.",
       running_manual,
       1,
       0},
      {{"id", "мой id", "/id", "Мой  ID"},
       running_manual,
       "Ваш chat_id: 500",
       running_manual,
       0,
       0},
      // Not commands: counted as the owner's, never answered.
      {{"привет", "стоп!", "старт сейчас", "ценa 2500", "цена2500", "/start now"},
       paused_notify,
       "",
       paused_notify,
       1,
       0},
  };
  TelegramCommandProcessor p = processor();
  for (const Case& c : cases) {
    for (const std::string& text : c.texts) {
      SCOPED_TRACE(text);
      // Set again for every text, because the previous one may have changed the state. Without it
      // the second spelling of "старт" would begin from a running monitor and prove nothing.
      controls.update(c.before.monitoring_enabled, c.before.mode);
      owner_says({text});
      // Taken after queueing and just before the poll, so the answers of earlier rounds are not
      // compared again.
      const std::size_t start = sandbox.call_count();

      const CommandPollReport report = p.poll();

      EXPECT_EQ(answers(start),
                c.answer.empty() ? Texts{} : Texts{std::string(OWNER) + ": " + c.answer});
      EXPECT_EQ(report.received, 1);
      EXPECT_EQ(report.authorized, c.authorized);
      EXPECT_EQ(report.applied, c.applied);
      // Holds for this table, where each applied command switches the monitoring state. A price
      // command is applied too but leaves the control state alone, as the price test checks.
      EXPECT_EQ(report.control_changed, c.applied == 1);
      EXPECT_FALSE(report.profile_changed);
      EXPECT_TRUE(report.errors.empty());
      // The update number advances to last_id for every text, including those that are not
      // commands; otherwise an ignored message would be fetched again.
      EXPECT_EQ(report.control,
                (RuntimeControl{c.after.monitoring_enabled, c.after.mode, last_id}));
    }
  }
}

// Runs "инфо" with both providers present and checks the order of the two answers, the uploaded
// file and the clean-up behind it.
TEST_F(CommandProcessorTest, InfoSendsTheChartFirstAndFigures) {
  controls.update(true, RunMode::AUTO);
  std::optional<fs::path> drawn;
  std::int64_t offset_while_handling = 0;
  TelegramCommandProcessor p = processor(
      nullptr,
      [] {
        // The negative second figure must appear as 0 in the answer, while 3 is passed through:
        // the expected text below is built with 3 and 0.
        return std::pair{3, -2};
      },
      [&](const fs::path& png) {
        drawn = png;
        // Reads the store from inside the command, the only moment at which storing the offset
        // before the work can be told from storing it after.
        offset_while_handling = controls.load().last_update_id;
        files::write_file_atomic(png, "\x89PNG chart");
      });
  owner_says({"инфо"});

  const CommandPollReport report = p.poll();

  EXPECT_TRUE(report.errors.empty());
  EXPECT_EQ(answers(), (Texts{"photo 500: Статистика за 7 дней · время компьютера",
                              "500: " + info_text("работает", "Автомат", 3, 0)}));
  // Call 0 is the getUpdates fetch, so the picture is call 1; its part 2 is the file, after chat
  // and caption.
  const auto photo = sandbox.calls().at(1).parts.at(2);
  EXPECT_EQ(photo.filename, "statistics.png");
  EXPECT_EQ(photo.content_type, "image/png");
  EXPECT_EQ(photo.content, "\x89PNG chart");
  ASSERT_TRUE(drawn);
  EXPECT_TRUE(drawn->parent_path().filename().string().starts_with("halvik-statistics-"));
  // The whole temporary folder has to go, not just the picture, or each info command would leave
  // an empty directory behind.
  EXPECT_FALSE(fs::exists(drawn->parent_path()));
  // The update's offset was stored before the command ran.
  EXPECT_EQ(offset_while_handling, last_id);
}

// Lets the statistics provider, the chart and single sends fail in turn. A failure belongs to its
// own answer: the command's effect stays, the next command still runs, and the poll returns a
// report instead of throwing.
TEST_F(CommandProcessorTest, AnswersThatCannotBeSentAreListedAndTheEffectStays) {
  controls.update(true, RunMode::MANUAL);
  std::optional<fs::path> drawn;
  TelegramCommandProcessor p = processor(
      nullptr, []() -> std::pair<int, int> { throw std::runtime_error("outbox unreadable"); },
      [&](const fs::path& png) {
        // The path is kept and the file written before the throw, so the clean-up is tested with
        // something to clean up.
        drawn = png;
        files::write_file_atomic(png, "png");
        throw std::runtime_error("fonts are missing");
      });
  // Replies are used up per method in order: the 403 meets the answer to "стоп", the ok meets the
  // info text after it.
  sandbox.reply("sendMessage", BotApiReply::error_status(403, "Forbidden: bot was blocked"));
  sandbox.reply("sendMessage", BotApiReply::ok());
  // Not used by the first poll, whose chart throws before any upload. It waits for the picture of
  // the second poll further down.
  sandbox.reply("sendPhoto", BotApiReply::error_status(400, "Bad Request: wrong file"));
  owner_says({"стоп", "инфо"});

  CommandPollReport report = p.poll();

  EXPECT_EQ(
      report.errors,
      (Texts{"TelegramDeliveryError: Telegram sendMessage failed: HTTP 403: Forbidden: bot was "
             "blocked",
             "Statistics chart: RuntimeError: fonts are missing"}));
  // The stop counts as applied although its answer was refused: telling the owner is separate from
  // storing the change.
  EXPECT_EQ(report.applied, 1);
  EXPECT_FALSE(report.control->monitoring_enabled);
  // A failed statistics provider counts as nothing today; the text still follows.
  EXPECT_EQ(answers().back(), "500: " + info_text("на паузе", "Ручной", 0, 0));
  ASSERT_TRUE(drawn);
  EXPECT_FALSE(fs::exists(drawn->parent_path()));

  // A picture Telegram refuses.
  p = processor(nullptr, {}, [](const fs::path& png) { files::write_file_atomic(png, "png"); });
  owner_says({"info"});
  report = p.poll();
  // The picture's refusal is the only entry, so the text answer of the same command was still
  // delivered.
  EXPECT_EQ(report.errors,
            Texts{"Statistics chart: TelegramDeliveryError: Telegram sendPhoto failed: HTTP 400: "
                  "Bad Request: wrong file"});
}

TEST_F(CommandProcessorTest, PriceCommandStoresThroughTheSettingsEditor) {
  const fs::path defaults = halvik::testing::source_dir() / "installer" / "defaults";
  // The shipped defaults are copied first, because the price command rewrites the profile it is
  // given.
  fs::copy_file(defaults / "profile.json", dir / "profile.json");
  config::DesktopSettingsRepository repository(dir / "profile.json", dir / "live.json");
  // Loads the profile from disk on each call, so the comparison sees what was really stored rather
  // than a value held in memory.
  auto stored = [&] { return repository.load_profile().first.profile.minimum_average_price; };
  const std::string not_a_number = "Не удалось изменить цену: не понял число" + PRICE_EXAMPLE;
  struct Case {
    const char* text;
    std::string answer;
    // The rows run in order on one profile. After "цена 2K руб" stores 2000, each refused row has
    // to leave exactly that 2000. In the accepted rows a comma or a point marks decimals and "к"
    // or "K" means thousands: "2,5к" is 2.5 × 1000 = 2500.
    double price;  // in the profile afterwards
  } cases[] = {
      {"цена 2,5к", "Ок. Минимально приемлемая цена: 2500 ₽.", 2500},
      {"Цена 3000 РУБ.", "Ок. Минимально приемлемая цена: 3000 ₽.",
       3000},
      {"/цена 1500.5₽",
       "Ок. Минимально приемлемая цена: 1500.5 ₽.", 1500.5},
      {"цена 700 рублей", "Ок. Минимально приемлемая цена: 700 ₽.",
       700},
      {"/price 1800", "Ок. Минимально приемлемая цена: 1800 ₽.", 1800},
      {"цена 2K руб", "Ок. Минимально приемлемая цена: 2000 ₽.", 2000},
      {"цена", not_a_number, 2000},
      {"/цена   ", not_a_number, 2000},
      {"цена 2 500", not_a_number, 2000},
      {"цена -5", not_a_number, 2000},
      {"цена две тысячи", not_a_number, 2000},
  };
  TelegramCommandProcessor p = processor(&repository);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    owner_says({c.text});
    const std::size_t start = sandbox.call_count();
    const CommandPollReport report = p.poll();
    // Whether a row should change the profile is read from its expected answer, since accepted
    // prices begin with "Ок." and refusals do not.
    const bool changed = c.answer.starts_with("Ок.");
    EXPECT_EQ(answers(start), Texts{"500: " + c.answer});
    EXPECT_EQ(report.applied, changed ? 1 : 0);
    EXPECT_EQ(report.profile_changed, changed);
    // The price lives in the profile, not in the control state, so an accepted price raises
    // applied and profile_changed only.
    EXPECT_FALSE(report.control_changed);
    EXPECT_EQ(stored(), c.price);
  }

  // A profile the editor cannot load refuses the change with its own message.
  files::write_file_atomic(dir / "profile.json", "{broken");
  owner_says({"цена 2500"});
  std::size_t start = sandbox.call_count();
  CommandPollReport report = p.poll();
  const Texts refused = answers(start);
  // Stops the test here if there is no answer, because the next lines index the first one.
  ASSERT_EQ(refused.size(), 1u);
  // Only the frame around the reason is compared; the middle is the editor's own wording.
  EXPECT_TRUE(refused[0].starts_with("500: Не удалось изменить цену: ")) << refused[0];
  EXPECT_TRUE(refused[0].ends_with(PRICE_EXAMPLE)) << refused[0];
  EXPECT_EQ(report.applied, 0);
  // A refused change must not write: the unreadable profile stays byte for byte, so its content
  // can still be recovered by hand.
  EXPECT_EQ(files::read_file(dir / "profile.json"), "{broken");

  // Without an editor the command is still recognised and answered with a reason, rather than
  // being ignored like an unknown word.
  TelegramCommandProcessor without_editor = processor();
  owner_says({"цена 2500"});
  start = sandbox.call_count();
  report = without_editor.poll();
  EXPECT_EQ(answers(start), Texts{"500: Не удалось изменить цену: изменение профиля не подключено" +
                                  PRICE_EXAMPLE});
  EXPECT_FALSE(report.profile_changed);
}

TEST_F(CommandProcessorTest, StrangersAreIgnoredExceptForTheirIdQuestion) {
  controls.update(false, RunMode::MANUAL);
  // A message with a picture and no text, from the owner. It can hold no command but still moves
  // the update number on.
  Json photo = message_update(54, OWNER_CHAT, "");
  photo["message"].erase("text");
  photo["message"]["photo"] = Json::array();
  Json no_chat = message_update(55, OWNER_CHAT, "стоп");
  // Here the chat is bare text instead of an object, so no sender can be determined even though
  // the text is a valid "стоп".
  no_chat["message"]["chat"] = "500";
  // Eight updates in one answer, of which three are answered: the id questions 50 and 56, whose
  // chats are not the owner's, and the status question 57, whose " 500 " counts as the owner after
  // trimming. The edited message 53 is ignored although it comes from the owner's chat.
  sandbox.queue_updates(Json::array({
      message_update(50, STRANGER_CHAT, "/id"),
      message_update(51, STRANGER_CHAT, "статус"),
      message_update(52, STRANGER_CHAT, "старт"),
      Json{{"update_id", 53},
           {"edited_message", {{"chat", {{"id", OWNER_CHAT}}}, {"text", "авто"}}}},
      photo,
      no_chat,
      message_update(56, "-100500", "мой id"),
      message_update(57, " 500 ", "статус"),
  }));

  const CommandPollReport report = processor().poll();

  EXPECT_EQ(answers(), (Texts{"999: Ваш chat_id: 999", "-100500: Ваш chat_id: -100500",
                              "500: Ок. Мониторинг на паузе. Выбран режим: Ручной. Форма отклика "
                              "заполняется, отправка остаётся за вами."}));
  EXPECT_EQ(report.received, 8);
  EXPECT_EQ(report.authorized, 1);
  EXPECT_EQ(report.applied, 0);
  // Still paused and still manual: neither the stranger's "старт" nor the edited "авто" had an
  // effect. The stored number is that of the last update, whoever sent it.
  EXPECT_EQ(report.control, (RuntimeControl{false, RunMode::MANUAL, 57}));
}

// Presser and chat are separate arguments because the processor checks both. They are Json values,
// so the presser's id can also come as text, as the reject row does.
Json press_update(std::int64_t id, const Json& from, const Json& chat, const std::string& data) {
  return {{"update_id", id},
          {"callback_query",
           {{"id", "cb" + std::to_string(id)},
            {"from", {{"id", from}, {"is_bot", false}}},
            {"message", {{"message_id", 70}, {"chat", {{"id", chat}, {"type", "private"}}}}},
            {"chat_instance", "1"},
            {"data", data}}}};
}

TEST_F(CommandProcessorTest, OnlyTheOwnersPressesInTheOwnersChatAreHandedOn) {
  const std::string token = "0123456789abcdef";
  struct Case {
    const char* name;
    Json update;
    // Each press expects exactly one text, refused ones included, since a Telegram client shows a
    // pressed button as busy until its query is answered.
    std::string answer;                 // the answerCallbackQuery text
    std::optional<ButtonPress> handed;  // what reached the handler
  } cases[] = {
      {"approve", press_update(60, OWNER_CHAT, OWNER_CHAT, "approve:" + token), "Принято: approve",
       ButtonPress{"cb60", "500", "500", 70, token, true}},
      {"reject", press_update(61, "500", OWNER_CHAT, "reject:" + token), "Принято: reject",
       ButtonPress{"cb61", "500", "500", 70, token, false}},
      {"a stranger in the owner's chat",
       press_update(62, STRANGER_CHAT, OWNER_CHAT, "approve:" + token),
       std::string(STRANGER_PRESS_ANSWER), std::nullopt},
      {"the owner in another chat", press_update(63, OWNER_CHAT, -100500, "approve:" + token),
       std::string(STRANGER_PRESS_ANSWER), std::nullopt},
      {"no presser",
       [&] {
         Json u = press_update(64, OWNER_CHAT, OWNER_CHAT, "approve:" + token);
         u["callback_query"].erase("from");
         return u;
       }(),
       std::string(STRANGER_PRESS_ANSWER), std::nullopt},
      {"data of no card", press_update(65, OWNER_CHAT, OWNER_CHAT, "approve:zz"),
       std::string(UNKNOWN_BUTTON_ANSWER), std::nullopt},
      {"another prefix", press_update(66, OWNER_CHAT, OWNER_CHAT, "open:" + token),
       std::string(UNKNOWN_BUTTON_ANSWER), std::nullopt},
  };
  std::vector<ButtonPress> handed;
  std::int64_t offset_while_handling = 0;
  // Built directly because the fixture's helper has no parameter for a press handler. The handler
  // captures local variables by reference, so they are declared before the processor.
  TelegramCommandProcessor p(
      settings, controls, client, nullptr, {}, {}, [&](const ButtonPress& press) {
        handed.push_back(press);
        offset_while_handling = controls.load().last_update_id;
        return PressAnswer{press.approve ? "Принято: approve" : "Принято: reject"};
      });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handed.clear();
    sandbox.queue_updates(Json::array({c.update}));
    const std::size_t start = sandbox.call_count();

    const CommandPollReport report = p.poll();

    const auto calls = sandbox.calls();
    Texts answered;
    // Gathered here because answers() looks only at messages and pictures; that helper is then
    // used to show that a press sends neither.
    for (std::size_t i = start; i < calls.size(); ++i)
      if (calls[i].method == "answerCallbackQuery")
        answered.push_back(calls[i].json.at("callback_query_id").get<std::string>() + " " +
                           calls[i].json.at("text").get<std::string>());
    // Every press is answered, and nothing else is sent.
    EXPECT_EQ(answered,
              Texts{c.update["callback_query"]["id"].get<std::string>() + " " + c.answer});
    EXPECT_EQ(answers(start), Texts{});
    // Counts only presses that reached the handler, and a press never counts as an authorized
    // command either.
    EXPECT_EQ(report.presses, c.handed ? 1 : 0);
    EXPECT_EQ(report.authorized, 0);
    // Refused presses move the offset on as well, so they are not fetched and answered again.
    EXPECT_EQ(report.control->last_update_id, c.update["update_id"].get<std::int64_t>());
    if (c.handed) {
      EXPECT_EQ(handed, std::vector<ButtonPress>{*c.handed});
      EXPECT_EQ(offset_while_handling, c.update["update_id"].get<std::int64_t>())
          << "stored before the press is handled";
    } else {
      EXPECT_TRUE(handed.empty());
    }
  }
}

TEST_F(CommandProcessorTest, TheCommandMenuNamesCommandsTheProcessorUnderstands) {
  // The processor that sets the menu is a temporary; the menu itself stays in the sandbox under
  // the owner's chat.
  processor().set_command_menu();
  const auto menu = sandbox.menu(OWNER);
  ASSERT_EQ(menu.size(), owner_command_menu().size()) << "the stand-in took every name";
  TelegramCommandProcessor p = processor();
  for (const auto& [command, description] : menu) {
    SCOPED_TRACE(command);
    owner_says({"/" + command});
    const std::size_t start = sandbox.call_count();
    p.poll();
    // Exactly one answer fits even the info command, because this processor has no chart provider
    // and so sends no picture.
    EXPECT_EQ(answers(start).size(), 1u) << "a menu command is answered";
  }
}

TEST_F(CommandProcessorTest, NoUpdateIsHandledTwiceAndAFailedFetchIsRepeated) {
  TelegramCommandProcessor p = processor();
  auto offsets = [&] {
    std::vector<std::int64_t> out;
    for (const auto& call : sandbox.calls())
      if (call.method == "getUpdates") out.push_back(call.json.at("offset").get<std::int64_t>());
    return out;
  };
  // These become updates 41 and 42 in one batch. They are applied in order, so monitoring ends up
  // running in automatic mode.
  owner_says({"стоп", "авто"});
  EXPECT_EQ(p.poll().applied, 2);
  EXPECT_EQ(p.poll().received, 0);
  sandbox.reply("getUpdates", BotApiReply::error_status(502, "Bad Gateway"));
  // A failed fetch throws out of poll() instead of being listed in the report; the stored number
  // stays at 42, so the next poll asks for the same place.
  EXPECT_THROW(p.poll(), TelegramDeliveryError);
  EXPECT_EQ(controls.load().last_update_id, 42);
  // A processor rebuilt after a settings change continues at the same place.
  owner_says({"статус"});
  const CommandPollReport report = processor().poll();
  EXPECT_EQ(report.control, (RuntimeControl{true, RunMode::AUTO, 43}));
  EXPECT_EQ(answers().back(), "500: " + AUTO_ON);
  // The offset is the stored number plus one: 0 gives 1 for the first fetch, and 42 gives 43 for
  // the empty poll, the failed one and the rebuilt processor's.
  EXPECT_EQ(offsets(), (std::vector<std::int64_t>{1, 43, 43, 43}));
}

TEST_F(CommandProcessorTest, UpdateNumbersBeyondTheOffsetRangeAreRefused) {
  // The third argument sets the last handled number, so the first fetch asks for 42.
  controls.update(true, RunMode::AUTO, 41);
  // Numbers no offset can hold, as the Bot API's answer spells them.
  const std::string body = R"({"ok": true, "result": [
      {"update_id": 1e300, "message": {"chat": {"id": 500}, "text": "стоп"}},
      {"update_id": 123456789012345678901, "message": {"chat": {"id": 500}, "text": "стоп"}},
      {"update_id": 18446744073709551615, "message": {"chat": {"id": 500}, "text": "стоп"}},
      {"update_id": -9.3e18, "message": {"chat": {"id": 500}, "text": "стоп"}},
      {"update_id": 42, "message": {"chat": {"id": 500}, "text": "статус"}}]})";
  // Sent as raw text, since message_update takes a 64-bit integer and could not express these
  // numbers. 18446744073709551615 is the hardest of them: it fits an unsigned 64-bit value but not
  // a signed one.
  sandbox.reply("getUpdates", BotApiReply::raw(200, body, "application/json"));
  TelegramCommandProcessor p = processor();
  CommandPollReport report = p.poll();
  // The refused updates count as received and nothing more. Each carries the owner's "стоп", so
  // handling even one would leave monitoring paused.
  EXPECT_EQ(report.received, 5);
  EXPECT_EQ(report.authorized, 1);
  EXPECT_EQ(report.control, (RuntimeControl{true, RunMode::AUTO, 42}));
  EXPECT_EQ(answers(), Texts{"500: " + AUTO_ON});

  // The largest number is a valid update; the next offset stays at it instead of wrapping.
  const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  Json last = message_update(1, OWNER_CHAT, "стоп");
  // Put in afterwards because message_update multiplies its id by ten, which would overflow with
  // the largest number.
  last["update_id"] = largest;
  sandbox.queue_updates(Json::array({last}));
  EXPECT_EQ(p.poll().applied, 1);
  EXPECT_EQ(p.poll().control, (RuntimeControl{false, RunMode::AUTO, largest}));
  std::vector<std::int64_t> offsets;
  for (const auto& call : sandbox.calls())
    if (call.method == "getUpdates") offsets.push_back(call.json.at("offset").get<std::int64_t>());
  // 41 and 42 give 42 and 43. The third fetch repeats the stored maximum, because adding one to it
  // would overflow a signed integer.
  EXPECT_EQ(offsets, (std::vector<std::int64_t>{42, 43, largest}));
}

TEST_F(CommandProcessorTest, SwitchedOffTelegramFetchesNothing) {
  controls.update(false, RunMode::AUTO, 9);
  // Changed before processor() is called, so the processor is built with Telegram switched off.
  settings.enabled = false;
  owner_says({"старт"});

  const CommandPollReport report = processor().poll();

  // Apart from the control state the report equals a default one: the stored state is still
  // reported, and the queued "старт" is neither counted nor applied.
  EXPECT_EQ(report, (CommandPollReport{.control = RuntimeControl{false, RunMode::AUTO, 9}}));
  EXPECT_EQ(sandbox.call_count(), 0u);
}

}  // namespace
}  // namespace halvik::telegram
