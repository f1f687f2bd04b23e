/*
 * Drives the Bot API client against a sandbox server in the same process and compares what went
 * over the wire, byte for byte where the format matters. Each test scripts replies for a method,
 * makes a call, then reads the recorded calls or the error that was thrown. Failures fall into
 * kinds that callers can tell apart: delivery errors for transport, status and refusal, parser
 * errors for bodies that are not JSON, and file system errors for photos. The token belongs in the
 * request path and must stay out of error texts.
 */
#include "halvik/adapters/telegram/telegram_api_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "halvik/support/text.h"
#include "sandbox/botapi/botapi_sandbox.h"
#include "testing/testing.h"

namespace halvik::telegram {
namespace {

using json::Json;
using testing::BotApiCall;
using testing::BotApiReply;
using testing::BotApiSandbox;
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
  // Three answers are lined up for three polls. The first mixes two objects with a number, a
  // string and a null, and just the objects may come back, in their order.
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
            R"({"offset": 5, "timeout": 0, "allowed_updates": ["message"]})");

  // This offset does not fit in 32 bits, so it shows that the number is carried at full width. An
  // answer without a usable list counts as no updates, not as a failure.
  EXPECT_TRUE(client.get_updates(9000000000, 3).empty()) << "no result member";
  EXPECT_TRUE(client.get_updates(1).empty()) << "result that is not a list";
  EXPECT_EQ(sandbox.calls().at(1).body,
            R"({"offset": 9000000000, "timeout": 3, "allowed_updates": ["message"]})");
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
  };
  // With status 200 the description becomes the whole message: empty or null turns into the
  // unknown error, and the number 404 into its digits. The empty string as ok counts as a refusal
  // just as false does. A body that is valid JSON but not an object is an invalid response,
  // whichever method was called.
  const Case cases[] = {
      // The body of an error status is never read, so its description stays out.
      {"sendMessage", BotApiReply::error_status(401, "Unauthorized"),
       "Telegram sendMessage failed: HTTP 401 Unauthorized"},
      {"sendPhoto", BotApiReply::too_many_requests(30),
       "Telegram sendPhoto failed: HTTP 429 Too Many Requests"},
      {"getUpdates", BotApiReply::error_status(409, "Conflict: terminated by other getUpdates"),
       "Telegram getUpdates failed: HTTP 409 Conflict"},
      {"sendMessage", BotApiReply::raw(502, "<html>bad gateway</html>", "text/html"),
       "Telegram sendMessage failed: HTTP 502 Bad Gateway"},
      {"sendMessage", BotApiReply::raw(418, "", "text/plain"),
       "Telegram sendMessage failed: HTTP 418"},
      {"sendMessage", BotApiReply::refused("Bad Request: chat not found"),
       "Bad Request: chat not found"},
      {"getUpdates", BotApiReply::refused(""), "unknown Telegram error"},
      {"sendPhoto",
       BotApiReply::raw(200, R"({"ok": false, "description": null})", "application/json"),
       "unknown Telegram error"},
      {"sendMessage",
       BotApiReply::raw(200, R"({"ok": "", "description": 404})", "application/json"), "404"},
      {"sendMessage", BotApiReply::raw(200, "[true]", "application/json"), "invalid response"},
      {"getUpdates", BotApiReply::raw(200, R"("ok")", "application/json"), "invalid response"},
      // A server that echoes the token still does not put it into the message.
      {"sendMessage", BotApiReply::refused("token " + token + " is not valid"),
       "token <token> is not valid"},
  };
  const auto photo = dir.write("p.png", "png");
  for (const Case& c : cases) {
    // One scripted reply serves one call. All cases share a client, so a failure must also leave
    // it able to make the next request.
    sandbox.reply(c.method, c.reply);
    try {
      call_of(c.method, photo)(client);
      ADD_FAILURE() << c.method << " succeeded; expected " << c.expected;
    } catch (const TelegramDeliveryError& e) {
      EXPECT_EQ(e.what(), c.expected);
      EXPECT_EQ(describe_error(e), "TelegramDeliveryError: " + c.expected);
    }
  }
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
