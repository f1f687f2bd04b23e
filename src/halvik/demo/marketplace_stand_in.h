// A local stand-in for the marketplace on 127.0.0.1, for the demo and the tests: the orders
// board (cards drawn by the page's own script after load), the login page, and order pages
// for every branch of the response flow. The pages report what happened to them (clicks,
// field values, the sent response) back to the server, which keeps the records.
//
// Addresses:
//   /orders               the board; needs a live session cookie. Without one it redirects to
//                         /auth/login; with an expired one it shows a password form in place.
//                         ?count=N draws N generated fresh cards instead of the fixed board.
//                         Cards added with add_board_card() come first on the fixed board.
//                         With new orders switched on, the board holds only those.
//   /auth/login           a login form; posting any login and a password issues a session.
//   /order/<scenario>     an order page; scenarios are listed in pages/order.js.
//   /static/<file>        the pages' style sheet and scripts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "halvik/support/json.h"

namespace httplib {
class Server;
}

namespace halvik::demo {

inline constexpr std::string_view MARKETPLACE_SESSION_COOKIE = "profi_sid";

class MarketplaceStandIn {
 public:
  // Serves the pages built into the program unless a folder is given.
  explicit MarketplaceStandIn(std::string pages_dir = {});
  ~MarketplaceStandIn();
  MarketplaceStandIn(const MarketplaceStandIn&) = delete;
  MarketplaceStandIn& operator=(const MarketplaceStandIn&) = delete;

  // "http://127.0.0.1:<port>" + path
  std::string url(std::string_view path = "") const;
  std::string orders_url() const { return url("/orders"); }
  // An order page: /order/<scenario>?o=<order>
  std::string order_url(std::string_view scenario, int order = 1) const;
  int port() const { return port_; }

  // A new logged-in session; the value of the session cookie.
  std::string issue_session();
  // The session stays known but the board treats it as expired.
  void expire_session(const std::string& token);
  // A storage-state document (the browser automation's JSON shape) holding the cookie.
  json::Json storage_state(const std::string& token) const;

  // A card (the HTML of one card element) that appears at the top of the fixed board from
  // the next reading on, as a newly posted order does.
  void add_board_card(std::string html);

  // From now on the board shows only new orders: a batch of a few cards at the first
  // reading and then at each reading once `every` has passed since the last batch. Some
  // fit the demo profile (mathematics, physics or informatics online, grades 8 to 11,
  // from 1800 roubles), some do not. The newest 20 stay on the board.
  void start_new_orders(std::chrono::seconds every);
  // How many new orders were posted so far.
  int new_orders_posted() const;

  // Records posted by the pages, oldest first. Each is an object with at least "page"
  // (the scenario or "orders"), "order" and "kind":
  //   click   {"target": "commission"|"continue"|"send"|"paid", "trusted": bool,
  //            "flipping": bool (the page was still changing its state)}
  //   fields  {"message": ..., "inputs": {name: value}} after every edit of a field
  //   sent    {"text": the rendered response, "trusted": bool}
  //   keys    {"count": keys typed into a field that takes only typed keys}
  std::vector<json::Json> records() const;
  std::vector<json::Json> records(std::string_view kind) const;
  // The newest record of that kind, waiting up to `timeout` for one to arrive.
  std::optional<json::Json> wait_for_record(
      std::string_view kind,
      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const;
  void clear_records();
  // How many times the board was served (any outcome).
  int board_requests() const;

 private:
  void record(json::Json value);
  // "valid", "expired" or "none" for the request's cookie header.
  std::string session_state(const std::string& cookie_header) const;

  std::string pages_dir_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::set<std::string> sessions_;
  std::set<std::string> expired_;
  std::vector<json::Json> records_;
  std::vector<std::string> added_cards_;
  int board_requests_ = 0;
  std::optional<std::chrono::seconds> new_orders_every_;
  std::chrono::steady_clock::time_point next_batch_at_{};
  std::vector<std::string> new_orders_;  // newest last
  int batches_ = 0;
};

}  // namespace halvik::demo
