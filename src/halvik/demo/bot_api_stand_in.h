// A local stand-in for the Telegram Bot API on 127.0.0.1, for the demo and the tests. It
// reads every request body strictly (a malformed body is answered 400 and reported to the
// problem handler), records each call, and answers with scripted replies: successes, error
// statuses, refusals, broken bodies or slow answers.
//
// Its own address ("/") serves a small chat page: every message and photo the bot sent,
// oldest first, and a field that sends a text as the owner (the next getUpdates gets it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
};

struct BotApiReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool held = false;

  // {"ok": true, "result": result}
  static BotApiReply ok(const json::Json& result = true);
  // HTTP 200 carrying {"ok": false, "description": ...}; without a description when empty.
  static BotApiReply refused(const std::string& description);
  // An error status with Telegram's usual body (error_code equal to the status).
  static BotApiReply error_status(int status, const std::string& description);
  static BotApiReply too_many_requests(int retry_after);
  static BotApiReply raw(int status, std::string body, std::string content_type);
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
  std::string chat_id;
  std::string text;  // the message, or the photo's caption
  bool photo = false;
};

class BotApiStandIn {
 public:
  // Called on the server's thread with one line about a request it could not read.
  using ProblemHandler = std::function<void(const std::string&)>;

  explicit BotApiStandIn(BotApiTransport transport = BotApiTransport::HTTP,
                         ProblemHandler on_problem = {});
  ~BotApiStandIn();
  BotApiStandIn(const BotApiStandIn&) = delete;
  BotApiStandIn& operator=(const BotApiStandIn&) = delete;

  // "http://127.0.0.1:<port>" (https for the TLS transport)
  std::string base_address() const;
  int port() const { return port_; }
  // The PEM text of the authority that signed the server (AUTHORITY_SIGNED_TLS only).
  const std::string& authority_pem() const { return authority_pem_; }

  // Replies are used once each, in order, per method; without one a method succeeds.
  void reply(const std::string& method, BotApiReply reply);
  // One getUpdates answer holding these update values.
  void queue_updates(const json::Json& batch);

  std::vector<BotApiCall> calls() const;
  std::size_t call_count() const;
  // Lets every held reply, waiting or still to come, be answered.
  void release();

  // The chat page's address.
  std::string chat_page_url() const { return base_address() + "/"; }
  // A text from the owner's chat, handed out by getUpdates from then on while the poller's
  // offset has not passed it.
  void send_as_owner(const std::string& text);
  void set_owner_chat(std::string chat_id);
  // The chat as the page shows it: the newest entries, oldest first.
  std::vector<ChatEntry> chat() const;

  // How many chat entries (and their pictures) are kept.
  static constexpr std::size_t CHAT_LIMIT = 300;

 private:
  void install_chat_page();
  void note_sent(const BotApiCall& call);
  json::Json pending_updates(const json::Json& request) const;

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
  std::vector<BotApiCall> calls_;
  int next_message_id_ = 1;
  std::string owner_chat_ = std::string(DEMO_OWNER_CHAT_ID);
  std::deque<json::Json> owner_updates_;
  std::int64_t next_update_id_ = 0;
  std::deque<ChatEntry> chat_;
  std::map<std::int64_t, std::string> photos_;  // chat entry id -> picture bytes
  std::int64_t next_entry_id_ = 1;
};

}  // namespace halvik::demo
