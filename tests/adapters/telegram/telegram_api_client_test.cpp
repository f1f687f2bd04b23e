#include "halvik/adapters/telegram/telegram_api_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "halvik/support/text.h"
#include "sandbox/botapi/botapi_sandbox.h"
#include "sandbox/botapi/loopback_proxy.h"
#include "testing/testing.h"

namespace halvik::telegram {
namespace {

using json::Json;
using testing::BotApiCall;
using testing::BotApiReply;
using testing::BotApiSandbox;
using Texts = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr const char* TOKEN = "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw";

// Pieces may be several bytes long, so the count is of characters only when the piece is a single
// character.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class TelegramApiClientTest : public ::testing::Test {
 protected:
  // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. With no calls
  // recorded it returns an empty call, so the test fails on its checks instead of reading the back
  // of an empty list.
  BotApiCall only_call() const {
    auto calls = sandbox.calls();
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? BotApiCall{} : calls.back();
  }

  // Members are built in the order of declaration, and the client asks the sandbox for its
  // address, so the sandbox must stay ahead of it.
  BotApiSandbox sandbox;
  halvik::testing::TempDir dir;
  TelegramApiClient client{TOKEN, 5, sandbox.base_address()};
};

TEST_F(TelegramApiClientTest, SendMessagePostsExactJsonToTheTokenPath) {
  client.send_message("-1001234", "Привет, \"мир\"\n😀 a/b\\c\t");

  BotApiCall call = only_call();
  EXPECT_EQ(call.token, TOKEN);
  EXPECT_EQ(call.method, "sendMessage");
  EXPECT_EQ(call.content_type, "application/json");
  EXPECT_EQ(call.body, R"({"chat_id": "-1001234", "text": "Привет, \"мир\"\n😀 a/b\\c\t", )"
                       R"("disable_web_page_preview": false})");
}

TEST_F(TelegramApiClientTest, TextsAndCaptionsAreCutInUtf16UnitsNeverInsideACharacter) {
  const std::string a4095 = repeat("a", 4095);
  const std::string a1023 = repeat("a", 1023);
  struct Case {
    bool caption;
    std::string input;
    std::string expected;
  };
  // Limits are 4096 units for texts and 1024 for captions. 4094 letters and an emoji make exactly
  // 4096 and pass whole; 3000 emoji are 6000 units and are cut to 2048, which is 4096 again. The
  // captions repeat the same edges around 1024.
  const Case cases[] = {
      // The emoji needs two units: 4095 + 2 does not fit, so it is left out whole.
      {false, a4095 + "😀b", a4095},
      {false, repeat("a", 4094) + "😀", repeat("a", 4094) + "😀"},
      // Cyrillic letters are one unit each (but two bytes).
      {false, repeat("я", 5000), repeat("я", 4096)},
      {false, repeat("😀", 3000), repeat("😀", 2048)},
      {true, a1023 + "😀", a1023},
      {true, repeat("a", 1022) + "😀x", repeat("a", 1022) + "😀"},
      {true, repeat("ё", 5000), repeat("ё", 1024)},
      {true, "", ""},
  };
  const auto photo = dir.write("card.png", "\x89PNG");
  for (const Case& c : cases) {
    if (c.caption)
      client.send_photo("7", photo, c.input);
    else
      client.send_message("7", c.input);
    BotApiCall call = sandbox.calls().back();
    // The caption is the second part of the form. The empty case relies on that part being sent
    // even when there is nothing in it, or at(1) would throw.
    std::string sent =
        c.caption ? call.parts.at(1).content : call.json.at("text").get<std::string>();
    EXPECT_EQ(sent, c.expected) << (c.caption ? "caption " : "text ") << text::utf16_length(c.input)
                                << " units";
    EXPECT_LE(text::utf16_length(sent), c.caption ? TELEGRAM_CAPTION_LIMIT : TELEGRAM_TEXT_LIMIT);
  }
}

TEST_F(TelegramApiClientTest, SendPhotoSendsTheExactMultipartBody) {
  // Bytes that look like a boundary or line ends must pass through untouched.
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n\0\0", 10) + "\r\n--x\r\n";
  const auto photo = dir.write("card 1.png", bytes);

  client.send_photo("-42", photo, "Карточка 😀\nстрока");

  BotApiCall call = only_call();
  EXPECT_EQ(call.method, "sendPhoto");
  // After the prefix come 32 hex digits in the shape of a random UUID without its dashes: 12, the
  // version digit 4, 3, one of 8, 9, a or b, then 15.
  EXPECT_TRUE(std::regex_match(call.boundary,
                               std::regex("----Halvik[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
      << call.boundary;
  EXPECT_EQ(call.content_type, "multipart/form-data; boundary=" + call.boundary);
  const std::string b = call.boundary;
  const std::string expected =
      "--" + b + "\r\n" +
      "Content-Disposition: form-data; name=\"chat_id\"\r\n"
      "\r\n"
      "-42\r\n"
      "--" +
      b + "\r\n" +
      "Content-Disposition: form-data; name=\"caption\"\r\n"
      "\r\n"
      "Карточка 😀\nстрока\r\n"
      "--" +
      b + "\r\n" +
      "Content-Disposition: form-data; name=\"photo\"; filename=\"card 1.png\"\r\n"
      "Content-Type: image/png\r\n"
      "\r\n" +
      bytes + "\r\n" + "--" + b + "--\r\n";
  EXPECT_EQ(call.body, expected);
  // The body builder is also called directly with the boundary the server saw, so the bytes on the
  // wire and the builder's result are held to the same expectation.
  EXPECT_EQ(photo_body(b, "-42", "Карточка 😀\nстрока", "card 1.png", bytes), expected);

  client.send_photo("-42", photo, "");
  EXPECT_NE(sandbox.calls().back().boundary, b) << "every request needs a fresh boundary";
}

TEST(TelegramMediaTypes, FollowTheFileNameExtension) {
  // The extension is compared without regard to case, as Card.JPG shows, and an unknown or absent
  // one gives the general binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"card.png", "image/png"},
      {"C:/shots/Card.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"a.xyz", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(media_type_for(name), type) << name;
}

// The photo has to be read before the connection is used, so a missing file leaves no trace on the
// server and is not reported as a delivery error.
TEST_F(TelegramApiClientTest, UnreadablePhotoFailsWithTheFileSystemErrorBeforeAnyRequest) {
  EXPECT_THROW(client.send_photo("1", dir / "gone.png", "x"), std::filesystem::filesystem_error);
  EXPECT_EQ(sandbox.call_count(), 0u);
}

TEST_F(TelegramApiClientTest, GetUpdatesPostsOffsetAndKeepsOnlyObjectUpdates) {
  Json first =
      Json::parse(R"({"update_id": 5, "message": {"text": "/status", "chat": {"id": 1}}})");
  Json second = Json::parse(R"({"update_id": 6})");
  sandbox.queue_updates(Json::array({first, 7, "text", nullptr, second}));
  sandbox.reply("getUpdates", BotApiReply::raw(200, R"({"ok": true})", "application/json"));
  sandbox.reply("getUpdates", BotApiReply::ok(Json::object({{"update_id", 1}})));

  std::vector<Json> updates = client.get_updates(5, 0);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0], first);
  EXPECT_EQ(updates[1], second);
  EXPECT_EQ(sandbox.calls().back().body,
            R"({"offset": 5, "timeout": 0, "allowed_updates": ["message", "callback_query"]})");

  EXPECT_TRUE(client.get_updates(9000000000, 3).empty()) << "no result member";
  EXPECT_TRUE(client.get_updates(1).empty()) << "result that is not a list";
  EXPECT_EQ(sandbox.calls().at(1).body,
            R"({"offset": 9000000000, "timeout": 3, "allowed_updates": ["message", )"
            R"("callback_query"]})");
}

// Runs one call of the named method with the fixture's client.
std::function<void(TelegramApiClient&)> call_of(const std::string& method,
                                                const std::filesystem::path& photo) {
  if (method == "sendMessage") return [](TelegramApiClient& c) { c.send_message("1", "hi"); };
  if (method == "sendPhoto")
    return [photo](TelegramApiClient& c) { c.send_photo("1", photo, "hi"); };
  return [](TelegramApiClient& c) { c.get_updates(0); };
}

TEST_F(TelegramApiClientTest, AnswersThatAreNotSuccessesBecomeDeliveryErrors) {
  const std::string token = TOKEN;
  struct Case {
    std::string method;
    BotApiReply reply;
    std::string expected;
    int code = 0;
    std::string description{};
    std::optional<double> retry_after{};
  };
  const Case cases[] = {
      // Telegram's own description of an error status is read, the status kept.
      {"sendMessage", BotApiReply::error_status(401, "Unauthorized"),
       "Telegram sendMessage failed: HTTP 401: Unauthorized", 401, "Unauthorized"},
      {"sendPhoto", BotApiReply::too_many_requests(30),
       "Telegram sendPhoto failed: HTTP 429: Too Many Requests: retry after 30", 429,
       "Too Many Requests: retry after 30", 30.0},
      {"getUpdates", BotApiReply::error_status(409, "Conflict: terminated by other getUpdates"),
       "Telegram getUpdates failed: HTTP 409: Conflict: terminated by other getUpdates", 409,
       "Conflict: terminated by other getUpdates"},
      {"sendMessage", BotApiReply::error_status(403, "Forbidden: bot was blocked by the user"),
       "Telegram sendMessage failed: HTTP 403: Forbidden: bot was blocked by the user", 403,
       "Forbidden: bot was blocked by the user"},
      // A body of another form (a proxy's page) leaves the status alone.
      {"sendMessage", BotApiReply::raw(502, "<html>bad gateway</html>", "text/html"),
       "Telegram sendMessage failed: HTTP 502 Bad Gateway", 502},
      {"sendMessage", BotApiReply::raw(418, "", "text/plain"),
       "Telegram sendMessage failed: HTTP 418", 418},
      {"sendMessage", BotApiReply::refused("Bad Request: chat not found"),
       "Bad Request: chat not found", 0, "Bad Request: chat not found"},
      {"getUpdates", BotApiReply::refused(""), "unknown Telegram error"},
      {"sendPhoto",
       BotApiReply::raw(200, R"({"ok": false, "description": null})", "application/json"),
       "unknown Telegram error"},
      {"sendMessage",
       BotApiReply::raw(200, R"({"ok": "", "description": 404})", "application/json"), "404", 0,
       "404"},
      {"sendMessage", BotApiReply::raw(200, "[true]", "application/json"), "invalid response"},
      {"getUpdates", BotApiReply::raw(200, R"("ok")", "application/json"), "invalid response"},
      // A server that echoes the token still does not put it into the message.
      {"sendMessage", BotApiReply::refused("token " + token + " is not valid"),
       "token <token> is not valid", 0, "token <token> is not valid"},
      {"sendMessage", BotApiReply::error_status(400, "Bad Request: bot" + token + " unknown"),
       "Telegram sendMessage failed: HTTP 400: Bad Request: bot<token> unknown", 400,
       "Bad Request: bot<token> unknown"},
  };
  const auto photo = dir.write("p.png", "png");
  for (const Case& c : cases) {
    sandbox.reply(c.method, c.reply);
    try {
      call_of(c.method, photo)(client);
      ADD_FAILURE() << c.method << " succeeded; expected " << c.expected;
    } catch (const TelegramDeliveryError& e) {
      EXPECT_EQ(e.what(), c.expected);
      EXPECT_EQ(describe_error(e), "TelegramDeliveryError: " + c.expected);
      EXPECT_EQ(e.error_code(), c.code) << c.expected;
      EXPECT_EQ(e.description(), c.description) << c.expected;
      EXPECT_EQ(e.retry_after(), c.retry_after) << c.expected;
    }
  }
}

TEST_F(TelegramApiClientTest, ButtonsTravelWithTheSendsAndTheNewMessagesAreNamed) {
  const InlineKeyboard keys = {
      {InlineButton{.text = "Откликнуться", .callback_data = "approve:0123456789abcdef"},
       InlineButton{.text = "Пропустить", .callback_data = "reject:0123456789abcdef"}},
      {InlineButton{.text = "Открыть заказ", .url = "https://profi.ru/order?o=1&a=b"}}};
  const std::string markup =
      R"({"inline_keyboard": [[{"text": "Откликнуться", "callback_data": "approve:0123456789abcdef"}, )"
      R"({"text": "Пропустить", "callback_data": "reject:0123456789abcdef"}], )"
      R"([{"text": "Открыть заказ", "url": "https://profi.ru/order?o=1&a=b"}]]})";
  const std::int64_t text_id = client.send_message_with_buttons("7", "Карточка", keys);
  const auto photo = dir.write("card.png", "\x89PNG");
  const std::int64_t photo_id = client.send_photo_with_buttons("7", photo, "Со снимком", keys);

  const auto calls = sandbox.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body, R"({"chat_id": "7", "text": "Карточка", )"
                           R"("disable_web_page_preview": false, "reply_markup": )" +
                               markup + "}");
  // In a multipart body the keyboard is one text field after the caption.
  ASSERT_EQ(calls[1].parts.size(), 4u);
  EXPECT_EQ(calls[1].parts[2].name, "reply_markup");
  EXPECT_EQ(calls[1].parts[2].content, markup);
  EXPECT_EQ(calls[1].parts[3].name, "photo");
  EXPECT_GT(text_id, 0);
  EXPECT_GT(photo_id, text_id);
  EXPECT_EQ(sandbox.chat().back().keyboard, Json::parse(markup)["inline_keyboard"]);
  // Without buttons the bodies stay as they were.
  client.send_message("7", "x");
  EXPECT_EQ(sandbox.calls().back().body,
            R"({"chat_id": "7", "text": "x", "disable_web_page_preview": false})");
}

TEST_F(TelegramApiClientTest, EditsPressAnswersAndTheMenuPostTheirExactBodies) {
  const auto photo = dir.write("card.png", "\x89PNG");
  const InlineKeyboard link = {{InlineButton{.text = "Открыть заказ", .url = "https://a.b/c"}}};
  const std::int64_t card = client.send_photo_with_buttons("7", photo, "Карточка", link);
  const std::int64_t note = client.send_message_with_buttons("7", "Текст", {});
  const std::size_t start = sandbox.call_count();

  client.edit_message("7", card, true, "Карточка\n\n✅ Отклик отправлен 12:03", link);
  client.edit_message("7", note, false, "Текст, исправлен", {});
  client.edit_buttons("7", card, {});
  client.answer_callback_query("cb-1", "Принято: отправляю отклик.");
  client.answer_callback_query("cb-2", std::string(250, 'x'), true);
  client.set_my_commands({{"info", "Статус и команды"}, {"stop", "Остановить"}}, "7");

  Texts bodies;
  for (const auto& call : sandbox.calls()) bodies.push_back(call.method + " " + call.body);
  bodies.erase(bodies.begin(), bodies.begin() + static_cast<std::ptrdiff_t>(start));
  const std::string id = std::to_string(card);
  const std::string text_id = std::to_string(note);
  EXPECT_EQ(
      bodies,
      (Texts{
          "editMessageCaption {\"chat_id\": \"7\", \"message_id\": " + id +
              ", \"caption\": \"Карточка\\n\\n✅ Отклик отправлен 12:03\", "
              "\"reply_markup\": {\"inline_keyboard\": [[{\"text\": \"Открыть заказ\", "
              "\"url\": \"https://a.b/c\"}]]}}",
          "editMessageText {\"chat_id\": \"7\", \"message_id\": " + text_id +
              ", \"text\": \"Текст, исправлен\", \"reply_markup\": {\"inline_keyboard\": []}}",
          "editMessageReplyMarkup {\"chat_id\": \"7\", \"message_id\": " + id +
              ", \"reply_markup\": {\"inline_keyboard\": []}}",
          "answerCallbackQuery {\"callback_query_id\": \"cb-1\", \"text\": \"Принято: "
          "отправляю отклик.\", \"show_alert\": false}",
          "answerCallbackQuery {\"callback_query_id\": \"cb-2\", \"text\": \"" +
              std::string(200, 'x') + "\", \"show_alert\": true}",
          "setMyCommands {\"commands\": [{\"command\": \"info\", \"description\": "
          "\"Статус и команды\"}, {\"command\": \"stop\", \"description\": "
          "\"Остановить\"}], \"scope\": {\"type\": \"chat\", \"chat_id\": \"7\"}}",
      }));
  EXPECT_EQ(sandbox.menu("7"), (std::vector<std::pair<std::string, std::string>>{
                                   {"info", "Статус и команды"}, {"stop", "Остановить"}}));
  // The same edit again changes nothing, which Telegram refuses in so many words.
  try {
    client.edit_buttons("7", card, {});
    ADD_FAILURE() << "an edit that changes nothing went through";
  } catch (const TelegramDeliveryError& e) {
    EXPECT_EQ(e.error_code(), 400);
    EXPECT_TRUE(e.description().starts_with("Bad Request: message is not modified"))
        << e.description();
  }
}

TEST_F(TelegramApiClientTest, KeepsOneConnectionForItsLife) {
  client.send_message("1", "a");
  client.get_updates(0);
  client.send_message("1", "b");
  TelegramApiClient other(TOKEN, 5, sandbox.base_address());
  other.send_message("1", "c");

  const auto calls = sandbox.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].remote_port, calls[0].remote_port);
  EXPECT_EQ(calls[2].remote_port, calls[0].remote_port);
  EXPECT_NE(calls[3].remote_port, calls[0].remote_port) << "each client has its own";
}

TEST_F(TelegramApiClientTest, BodiesThatAreNotJsonFailWithTheParserError) {
  // The three bodies fail in different ways: text that is not JSON, a string holding a byte that
  // is not valid UTF-8, and nothing at all. All come with status 200, as the body of an error
  // status is not looked at.
  const BotApiReply replies[] = {
      BotApiReply::raw(200, "<html>maintenance</html>", "text/html"),
      BotApiReply::raw(200, "{\"ok\": true, \"result\": \"\xff\"}", "application/json"),
      BotApiReply::raw(200, "", "application/json"),
  };
  for (const BotApiReply& reply : replies) {
    sandbox.reply("sendMessage", reply);
    try {
      client.send_message("1", "hi");
      ADD_FAILURE() << "succeeded on " << reply.body;
    } catch (const TelegramDeliveryError& e) {
      ADD_FAILURE() << "a parse failure is its own kind of error: " << e.what();
    } catch (const std::exception& e) {
      EXPECT_EQ(error_type_name(e), "ValueError") << e.what();
    }
  }
}

TEST_F(TelegramApiClientTest, TransportFailuresNameTheMethodAndNeverTheToken) {
  int closed_port = 0;
  {
    // The sandbox lives only inside this block. Its port is noted while it runs and is closed
    // afterwards, so the next client meets an address where nothing listens.
    BotApiSandbox gone;
    closed_port = gone.port();
  }
  TelegramApiClient unreachable(TOKEN, 5, "http://127.0.0.1:" + std::to_string(closed_port));
  try {
    unreachable.get_updates(0);
    ADD_FAILURE() << "a closed port answered";
  } catch (const TelegramDeliveryError& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with("Telegram getUpdates failed: ")) << message;
    // Something has to follow the prefix, since the wording of the connection error differs
    // between systems and cannot be compared whole.
    EXPECT_GT(message.size(), std::string("Telegram getUpdates failed: ").size());
    EXPECT_EQ(message.find(TOKEN), std::string::npos) << message;
  }

  // The reply comes after 3 seconds, ten times the limit of 0.3, so a slow machine does not blur
  // the result.
  TelegramApiClient impatient(TOKEN, 0.3, sandbox.base_address());
  sandbox.reply("sendMessage", BotApiReply::ok().after(3000ms));
  try {
    impatient.send_message("1", "hi");
    ADD_FAILURE() << "a slow answer did not time out";
  } catch (const TelegramDeliveryError& e) {
    EXPECT_STREQ(e.what(), "Telegram sendMessage failed: request timed out after 0.3 seconds");
  }
}

TEST_F(TelegramApiClientTest, LongPollsWaitTwoSecondsMoreThanTheirPollTimeout) {
  // Each row is client time-out, poll time-out and result, and the larger of the first value and
  // the second plus two wins: 5 and 10 give 12, while 20 and 3 stay at 20. A limit below the poll
  // time would cut off polls that are merely quiet.
  const std::tuple<double, int, double> rule[] = {{5, 0, 5}, {5, 10, 12}, {0.3, 1, 3}, {20, 3, 20}};
  for (const auto& [client_timeout, poll, expected] : rule)
    EXPECT_DOUBLE_EQ(updates_timeout_seconds(client_timeout, poll), expected);

  // Even a short poll gets two seconds, more than this client's own time-out.
  TelegramApiClient impatient(TOKEN, 0.3, sandbox.base_address());
  // With a poll of 0 the limit is the larger of 0.3 and 2, so the call gives up after 2 seconds,
  // well before the reply at 5.
  sandbox.reply("getUpdates", BotApiReply::ok(Json::array()).after(5000ms));
  try {
    impatient.get_updates(4, 0);
    ADD_FAILURE() << "a slow answer did not time out";
  } catch (const TelegramDeliveryError& e) {
    EXPECT_STREQ(e.what(), "Telegram getUpdates failed: request timed out after 2 seconds");
  }
}

TEST_F(TelegramApiClientTest, TimeOutsAreBoundedBeforeTheyReachTheHttpClient) {
  // Values up to 600 seconds pass unchanged and larger ones become 600. The last row feeds a huge
  // poll time through both rules: 2^30 + 2 seconds also ends at 600.
  const std::pair<double, double> rule[] = {
      {5, 5},     {0.3, 0.3},   {600, 600},
      {601, 600}, {1e300, 600}, {updates_timeout_seconds(5, 1 << 30), 600}};
  for (const auto& [requested, given] : rule)
    EXPECT_DOUBLE_EQ(request_timeout_seconds(requested), given) << requested;
  // Such a setting still gives requests that go through.
  TelegramApiClient patient(TOKEN, 1e300, sandbox.base_address());
  patient.send_message("1", "hi");
  EXPECT_EQ(patient.get_updates(1, 0).size(), 0u);
}

TEST(TelegramApiClientTls, RefusesServersTheSystemDoesNotTrust) {
  BotApiSandbox untrusted(testing::BotApiTransport::SELF_SIGNED_TLS);
  TelegramApiClient client(TOKEN, 5, untrusted.base_address());
  try {
    client.send_message("1", "hi");
    ADD_FAILURE() << "a self-signed server was trusted";
  } catch (const TelegramDeliveryError& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with("Telegram sendMessage failed: ")) << message;
    EXPECT_NE(message.find("certificate"), std::string::npos) << message;
  }
  // The handshake has to fail before the request is written: the token is part of the path, so a
  // request that got through would have shown it to the server.
  EXPECT_EQ(untrusted.call_count(), 0u);
}

// Four clients try two servers' authorities in turn; the server's call count shows which of them
// got as far as a request.
TEST(TelegramApiClientTls, TrustsAServerOnlyThroughItsAuthority) {
  BotApiSandbox server(testing::BotApiTransport::AUTHORITY_SIGNED_TLS);
  // With the system's store the authority made here is unknown: refused before any request.
  EXPECT_THROW(TelegramApiClient(TOKEN, 5, server.base_address()).send_message("1", "hi"),
               TelegramDeliveryError);
  EXPECT_EQ(server.call_count(), 0u);
  // Told to trust that authority, the same client reaches the server.
  testing::TempDir dir;
  auto authority = dir.write("authority.pem", server.authority_pem());
  // The fourth argument names a PEM file with the authority to trust; without it the system's own
  // store decides.
  TelegramApiClient trusting(TOKEN, 5, server.base_address(), authority);
  trusting.send_message("1", "hi");
  ASSERT_EQ(server.call_count(), 1u);
  EXPECT_EQ(server.calls()[0].json["text"], "hi");
  // Another authority's file does not make it trusted.
  BotApiSandbox other(testing::BotApiTransport::AUTHORITY_SIGNED_TLS);
  auto foreign = dir.write("foreign.pem", other.authority_pem());
  EXPECT_THROW(TelegramApiClient(TOKEN, 5, server.base_address(), foreign).send_message("1", "x"),
               TelegramDeliveryError);
  // The count is still the one from the trusting client, so the refusal came before a request was
  // made.
  EXPECT_EQ(server.call_count(), 1u);
}

TEST(TelegramApiClientProxy, ReachesTheBotApiThroughAnHttpOrSocksProxy) {
  testing::TempDir dir;
  // An http:// proxy to an https:// Bot API: a CONNECT tunnel, reused by the next call.
  BotApiSandbox secure(testing::BotApiTransport::AUTHORITY_SIGNED_TLS);
  testing::LoopbackProxy http(testing::LoopbackProxy::Kind::HTTP_CONNECT);
  TelegramApiClient through_http(
      TOKEN, 5,
      TelegramEndpoint{.base_address = secure.base_address(),
                       .proxy = http.address(),
                       .trusted_authorities = dir.write("ca.pem", secure.authority_pem())});
  through_http.send_message("1", "через прокси");
  through_http.send_message("1", "ещё раз");
  EXPECT_EQ(secure.call_count(), 2u);
  EXPECT_EQ(http.tunnels(), 1);

  BotApiSandbox plain;
  testing::LoopbackProxy socks(testing::LoopbackProxy::Kind::SOCKS5);
  TelegramApiClient through_socks(
      TOKEN, 5, TelegramEndpoint{.base_address = plain.base_address(), .proxy = socks.address()});
  through_socks.get_updates(0);
  EXPECT_EQ(plain.call_count(), 1u);
  EXPECT_EQ(socks.tunnels(), 1);
}

TEST(TelegramApiClientProxy, AProxyThatCannotBeReachedFailsWithoutItsPasswordOrTheToken) {
  int closed_port = 0;
  {
    BotApiSandbox gone;
    closed_port = gone.port();
  }
  BotApiSandbox server;
  const std::string proxy = "http://tutor:s3cret-pass@127.0.0.1:" + std::to_string(closed_port);
  TelegramApiClient client(TOKEN, 5,
                           TelegramEndpoint{.base_address = server.base_address(), .proxy = proxy});
  try {
    client.send_message("1", "hi");
    ADD_FAILURE() << "an unreachable proxy carried the request";
  } catch (const TelegramDeliveryError& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with("Telegram sendMessage failed: ")) << message;
    EXPECT_EQ(message.find("s3cret-pass"), std::string::npos) << message;
    EXPECT_EQ(message.find(TOKEN), std::string::npos) << message;
  }
  EXPECT_EQ(server.call_count(), 0u);
}

TEST(TelegramApiClientSettings, AddressAndProxyComeFromTheSettingsOrTheFallback) {
  config::TelegramSettings settings;
  settings.bot_token = TOKEN;
  settings.timeout_seconds = 7;
  EXPECT_EQ(make_api_client(settings)->base_address(), TELEGRAM_API_BASE);
  EXPECT_EQ(make_api_client(settings, "http://127.0.0.1:9")->base_address(), "http://127.0.0.1:9");
  settings.api_base_url = "https://bots.example.org:8081";
  settings.proxy_url = "socks5://127.0.0.1:1080";
  const auto client = make_api_client(settings, "http://127.0.0.1:9");
  EXPECT_EQ(client->base_address(), "https://bots.example.org:8081");
  EXPECT_EQ(client->proxy(), "socks5://127.0.0.1:1080");
  EXPECT_EQ(client->timeout_seconds(), 7);
  EXPECT_EQ(with_api_base(settings, "x").api_base_url, "https://bots.example.org:8081");
  settings.api_base_url.clear();
  EXPECT_EQ(with_api_base(settings, "http://127.0.0.1:9").api_base_url, "http://127.0.0.1:9");
}

TEST(TelegramApiClientSettings, RejectsTimeOutsThatAreNotPositive) {
  // NaN is listed because every ordered comparison with it is false, so a test for values at or
  // below zero would let it through.
  for (double timeout : {0.0, -1.0, std::nan("")})
    EXPECT_THROW(TelegramApiClient("t", timeout), std::invalid_argument) << timeout;
  // The trailing slash is dropped, so a path added to the address does not begin with two.
  EXPECT_EQ(TelegramApiClient("t", 5, "http://127.0.0.1:1/").base_address(), "http://127.0.0.1:1");
}

}  // namespace
}  // namespace halvik::telegram
