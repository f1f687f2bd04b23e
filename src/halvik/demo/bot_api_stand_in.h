// A local stand-in for the Telegram Bot API on 127.0.0.1, for the demo and the tests. It
// reads every request body strictly (a malformed body is answered 400 and reported to the
// problem handler), records each call, and answers like Telegram: sent messages get their
// identifiers, edits change them (or answer "message is not modified"), buttons are kept
// under their messages, presses and texts of the owner come back through getUpdates. Replies
// can be scripted instead: error statuses with Telegram's description, 429 with retry_after,
// refusals, broken bodies, slow or held answers. Told to, it enforces its 429s and counts
// every message to a chat that comes before its retry time.
//
// What it keeps is bounded, so a demo that runs all day does not grow: the newest CALL_LIMIT
// calls, the newest CHAT_LIMIT chat entries with their pictures, the newest updates. It
// serves its requests with a pool of four threads and never compresses an answer.
//
// Its own address ("/") serves a chat page: every message and picture the bot sent, with
// their times, buttons and edits, the owner's command menu, and a field that sends a text as
// the owner (the next getUpdates gets it); the buttons press as the owner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "halvik/support/json.h"

namespace httplib {
class Server;
}

namespace halvik::demo {

struct BotApiPart {
  std::string name;
  std::string filename;  // empty for a text field
  std::string content_type;
  std::string content;
};

struct BotApiCall {
  std::string token;
  std::string method;
  std::string content_type;  // the request header as sent
  // The body as received; for a multipart body, rebuilt from its parts in the one
  // canonical form, which the stand-in checks against the received length.
  std::string body;
  json::Json json;                // the parsed body of a JSON request, null otherwise
  std::string boundary;           // multipart only
  std::vector<BotApiPart> parts;  // multipart only, in order
  int remote_port = 0;            // the client's port: one connection, one port
  std::chrono::steady_clock::time_point received{};
  int status = 0;  // the HTTP status it was answered with

  // A member of the JSON body, or a text field of a multipart one, as text; empty if none.
  std::string field(const std::string& name) const;
};

struct BotApiReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool held = false;
  bool telegram = false;

  // {"ok": true, "result": result}
  static BotApiReply ok(const json::Json& result = true);
  // HTTP 200 carrying {"ok": false, "description": ...}; without a description when empty.
  static BotApiReply refused(const std::string& description);
  // An error status with Telegram's usual body (error_code equal to the status).
  static BotApiReply error_status(int status, const std::string& description);
  // 429 "Too Many Requests: retry after N" with parameters.retry_after N.
  static BotApiReply too_many_requests(int retry_after);
  static BotApiReply raw(int status, std::string body, std::string content_type);
  // The answer Telegram would give, taking its turn in the script (with after(): given late).
  static BotApiReply as_telegram();
  BotApiReply after(std::chrono::milliseconds wait) &&;
  // Answered only once release() is called.
  BotApiReply until_released() &&;
};

// Plain HTTP; HTTPS with a freshly made self-signed certificate that no client trusts; or
// HTTPS with a certificate signed by a certificate authority made for this server alone.
enum class BotApiTransport { HTTP, SELF_SIGNED_TLS, AUTHORITY_SIGNED_TLS };

// The chat the owner's messages come from, unless another is set.
inline constexpr std::string_view DEMO_OWNER_CHAT_ID = "424242";

// One line of the chat page.
struct ChatEntry {
  std::int64_t id = 0;
  bool from_owner = false;
  std::string chat_id{};
  std::string text{};  // the message, or the photo's caption
  bool photo = false;
  std::int64_t message_id = 0;    // the bot's message; 0 for the owner's lines and notices
  json::Json keyboard = nullptr;  // the inline_keyboard rows under it, or null
  std::string sent_at{};          // local "HH:MM:SS"
  bool edited = false;
  bool notice = false;       // the answer to a press, shown small
  std::int64_t version = 0;  // grows with every change; the page asks for newer ones
};

class BotApiStandIn {
 public:
  // Called on the server's thread with one line about a request it could not read.
  using ProblemHandler = std::function<void(const std::string&)>;

  // With a port file, the port written there is tried first and the port taken is written
  // back, so a page left open in the browser finds the stand-in again at the next run.
  explicit BotApiStandIn(BotApiTransport transport = BotApiTransport::HTTP,
                         ProblemHandler on_problem = {},
                         std::optional<std::filesystem::path> port_file = std::nullopt);
  ~BotApiStandIn();
  BotApiStandIn(const BotApiStandIn&) = delete;
  BotApiStandIn& operator=(const BotApiStandIn&) = delete;

  // "http://127.0.0.1:<port>" (https for the TLS transport)
  std::string base_address() const;
  int port() const { return port_; }
  // The PEM text of the authority that signed the server (AUTHORITY_SIGNED_TLS only).
  const std::string& authority_pem() const { return authority_pem_; }

  // Replies are used once each, in order, per method; without one a method answers as
  // Telegram would.
  void reply(const std::string& method, BotApiReply reply);
  // Forgets every scripted reply not used yet.
  void clear_replies();
  // One getUpdates answer holding these update values.
  void queue_updates(const json::Json& batch);
  // From now on a 429 binds its chat as Telegram's does: a message to that chat before the
  // retry time counts as a violation and is answered 429 again.
  void enforce_retry_after();
  // Telegram's flood control (enforced as above): once `burst` messages reached one chat
  // within a second, the next is answered 429 with `retry_after`.
  void limit_rate(int burst, int retry_after);

  // The newest CALL_LIMIT calls, oldest first.
  std::vector<BotApiCall> calls() const;
  // Every call since the start, also those no longer kept.
  std::size_t call_count() const;
  // Messages that came to a chat before the retry time of the 429 it was given.
  int rate_violations() const;
  // Lets every held reply, waiting or still to come, be answered.
  void release();

  // The chat page's address.
  std::string chat_page_url() const { return base_address() + "/"; }
  // A text from the owner's chat, handed out by getUpdates from then on while the poller's
  // offset has not passed it.
  void send_as_owner(const std::string& text);
  // A press of a button under the bot's message, as callback_query; by the owner unless
  // another user or chat is given. False when no such message is kept.
  bool press(std::int64_t message_id, const std::string& callback_data,
             std::optional<std::string> from = std::nullopt,
             std::optional<std::string> chat = std::nullopt);
  void set_owner_chat(std::string chat_id);
  // The chat as the page shows it: the newest entries, oldest first.
  std::vector<ChatEntry> chat() const;
  // The command menu set for a chat, as (command, description) pairs.
  std::vector<std::pair<std::string, std::string>> menu(const std::string& chat_id) const;

  static constexpr std::size_t CALL_LIMIT = 500;
  // How many chat entries (and their pictures) are kept.
  static constexpr std::size_t CHAT_LIMIT = 300;
  static constexpr std::size_t UPDATE_LIMIT = 100;

 private:
  struct Flood {
    std::deque<std::chrono::steady_clock::time_point> recent;
    std::optional<std::chrono::steady_clock::time_point> retry_at;
  };

  void install_bot_api();
  void install_chat_page();
  // The answer Telegram would give to a call; with the lock held.
  BotApiReply answer(const BotApiCall& call);
  BotApiReply telegram_answer(const BotApiCall& call);
  BotApiReply edit(const BotApiCall& call);
  std::optional<BotApiReply> flood_control(const BotApiCall& call);
  void add_entry(ChatEntry entry, std::string photo = {});
  void note_sent(const BotApiCall& call, std::int64_t message_id);
  json::Json pending_updates(const json::Json& request) const;
  json::Json chat_json(const std::string& chat_id) const;
  void queue_update(json::Json update);

  ProblemHandler on_problem_;
  std::string authority_pem_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  BotApiTransport transport_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  bool released_ = false;
  std::map<std::string, std::deque<BotApiReply>> replies_;
  std::deque<BotApiCall> calls_;
  std::size_t call_count_ = 0;
  std::int64_t next_message_id_ = 1;
  std::string owner_chat_ = std::string(DEMO_OWNER_CHAT_ID);
  std::deque<json::Json> owner_updates_;
  std::int64_t next_update_id_ = 0;
  std::deque<ChatEntry> chat_;
  std::map<std::int64_t, std::string> photos_;  // chat entry id -> picture bytes
  std::int64_t next_entry_id_ = 1;
  std::map<std::string, json::Json> menus_;  // chat -> commands
  std::optional<std::pair<int, int>> rate_limit_;
  bool enforce_retry_after_ = false;
  std::map<std::string, Flood> floods_;
  int rate_violations_ = 0;
};

}  // namespace halvik::demo
