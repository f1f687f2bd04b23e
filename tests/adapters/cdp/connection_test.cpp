// The DevTools connection against a scripted peer on the other end of the pipe: messages a
// real browser never sends (members of the wrong type) must fail the call or event they
// belong to and leave the reader thread running for everything else.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "halvik/adapters/cdp/connection.h"
#include "halvik/adapters/cdp/errors.h"
#include "halvik/adapters/cdp/page.h"
#include "halvik/adapters/cdp/page_core.h"

namespace halvik::cdp {
namespace {

using json::Json;

// Stands where the browser process would: answers each command with the reply scripted for
// its method (replies given once first, in order, then the lasting one; without either the
// command is never answered, like a browser too busy to) and sends what the test pushes.
class ScriptedPeer : public BrowserProcess {
 public:
  void answer(const std::string& method, Json reply) {
    std::lock_guard lock(mutex_);
    replies_[method] = std::move(reply);
  }
  void answer_once(const std::string& method, Json reply) {
    std::lock_guard lock(mutex_);
    once_[method].push_back(std::move(reply));
  }
  void send(const std::string& message) {
    {
      std::lock_guard lock(mutex_);
      inbox_ += message;
      inbox_.push_back('\0');
    }
    cv_.notify_all();
  }

  bool write_all(std::string_view bytes) override {
    if (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    const Json command = json::parse(bytes, false);
    Json reply;
    {
      std::lock_guard lock(mutex_);
      const std::string method = command.at("method").get<std::string>();
      if (auto& queue = once_[method]; !queue.empty()) {
        reply = std::move(queue.front());
        queue.pop_front();
      } else if (auto it = replies_.find(method); it != replies_.end()) {
        reply = it->second;
      } else {
        return true;
      }
    }
    reply["id"] = command.at("id");
    send(reply.dump());
    return true;
  }
  std::size_t read_some(char* buffer, std::size_t size) override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return ended_ || !inbox_.empty(); });
    const std::size_t n = std::min(size, inbox_.size());
    inbox_.copy(buffer, n);
    inbox_.erase(0, n);
    return n;
  }
  bool wait_for_exit(int) override {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  void kill() override {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    cv_.notify_all();
  }
  std::optional<int> exit_status() const override { return 0; }
  long long pid() const override { return 0; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string inbox_;
  std::map<std::string, Json> replies_;
  std::map<std::string, std::deque<Json>> once_;
  bool ended_ = false;
};

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    auto owned = std::make_unique<ScriptedPeer>();
    peer = owned.get();
    connection = std::make_shared<Connection>(std::move(owned));
    page = std::make_shared<PageCore>(connection, std::make_shared<ContextCore>(), "T1", "S1");
    page->start_listening();
    peer->answer("Ping", Json{{"result", Json::object()}});
  }

  // A round trip: every message sent before it has been dispatched once it returns.
  void ping() { connection->call("Ping", nullptr, "", deadline_after(milliseconds(10000))); }

  ScriptedPeer* peer = nullptr;
  std::shared_ptr<Connection> connection;
  std::shared_ptr<PageCore> page;
};

TEST_F(ConnectionTest, MalformedEventsAreDroppedAndTheReaderGoesOn) {
  for (const char* event : {
           R"({"method":"Page.lifecycleEvent","sessionId":"S1"})",
           R"({"method":"Page.lifecycleEvent","sessionId":"S1","params":{"frameId":5,"name":[]}})",
           R"({"method":"Runtime.executionContextCreated","sessionId":"S1","params":7})",
           R"({"method":"Runtime.executionContextCreated","sessionId":"S1",
               "params":{"context":{"id":"1","origin":2}}})",
           R"({"method":"Runtime.executionContextDestroyed","sessionId":"S1",
               "params":{"executionContextId":1.5}})",
           R"({"method":"Runtime.bindingCalled","sessionId":"S1","params":{"name":null}})",
           R"({"method":"Page.javascriptDialogOpening","sessionId":"S1","params":"x"})",
           R"({"method":"Target.targetDestroyed","params":{"targetId":{}}})",
           R"({"method":"Target.detachedFromTarget","params":null})",
           R"({"method":5,"sessionId":"S1"})",
           R"({"id":"1","result":{}})",
           R"({"sessionId":[],"method":"Inspector.targetCrashed"})",
           R"([1,2,3])",
           R"({"id":-1e400})",
       })
    peer->send(event);
  ping();
  EXPECT_TRUE(page->is_open());

  peer->send(R"({"method":"Page.lifecycleEvent","sessionId":"S1",
                 "params":{"frameId":"F","loaderId":"L","name":"DOMContentLoaded"}})");
  EXPECT_TRUE(
      page->wait_lifecycle("F", "L", "DOMContentLoaded", deadline_after(milliseconds(10000))));
  // A detach whose reason has the wrong type still closes the page.
  peer->send(R"({"method":"Inspector.detached","sessionId":"S1","params":{"reason":5}})");
  ping();
  EXPECT_FALSE(page->is_open());
}

TEST_F(ConnectionTest, MalformedRepliesFailTheirCallOnly) {
  struct Case {
    Json reply;
    long long code;
    std::string message;
  } cases[] = {
      {Json::parse(R"({"error":{"code":"-32000","message":5}})"), 0, "unknown error"},
      {Json::parse(R"({"error":{"code":-32000,"message":"Not found","data":1}})"), -32000,
       "Not found"},
      {Json::parse(R"({"error":"boom"})"), 0, "unknown error"},
      {Json::parse(R"({"error":null,"result":{}})"), 0, "unknown error"},
      {Json::parse(R"({"result":5})"), -32700, "malformed reply: result is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    peer->answer("Odd", c.reply);
    try {
      connection->call("Odd", nullptr, "S1", deadline_after(milliseconds(10000)));
      ADD_FAILURE() << "the call succeeded";
    } catch (const ProtocolError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  ping();
}

// Every call counts under its method, answered, failed or timed out, and the methods add up
// to the whole.
TEST_F(ConnectionTest, CallsAreTalliedByMethod) {
  peer->answer("Odd", Json{{"error", {{"code", -32000}, {"message", "no"}}}});
  ping();
  ping();
  EXPECT_THROW(connection->call("Odd", nullptr, "S1", deadline_after(milliseconds(10000))),
               ProtocolError);
  EXPECT_THROW(connection->call("Silent", nullptr, "S1", deadline_after(milliseconds(1))),
               TimeoutError);
  const auto by_method = connection->tally_by_method();
  ASSERT_EQ(by_method.size(), 3u);
  EXPECT_EQ(by_method.at("Ping").calls, 2);
  EXPECT_EQ(by_method.at("Odd").calls, 1);
  EXPECT_EQ(by_method.at("Silent").calls, 1);
  // The time-out's wait is counted as waited.
  EXPECT_GT(by_method.at("Silent").waited, std::chrono::nanoseconds(0));
  long long calls = 0;
  std::chrono::nanoseconds waited{0};
  for (const auto& [method, tally] : by_method) {
    calls += tally.calls;
    waited += tally.waited;
  }
  EXPECT_EQ(calls, connection->tally().calls);
  EXPECT_EQ(waited, connection->tally().waited);
}

// A click that gives up names what its last check found, even when the browser stops
// answering in the middle of the next round of checks.
TEST_F(ConnectionTest, AClickThatGivesUpSaysWhatItsLastCheckFound) {
  const auto value = [](const char* v) { return Json{{"result", {{"result", {{"value", v}}}}}}; };
  peer->answer("DOM.scrollIntoViewIfNeeded", Json{{"result", Json::object()}});
  peer->answer("DOM.getContentQuads",
               Json{{"result", {{"quads", Json::array({{0, 0, 100, 0, 100, 40, 0, 40}})}}}});
  struct Case {
    std::vector<const char*> checks;  // answers to the element scripts, then silence
    const char* reason;
  } cases[] = {
      {{}, "Click: element did not respond"},
      {{"hidden"}, "Click: element did not become visible"},
      {{"ready", "div#cover"}, "Click: element stayed covered by div#cover"},
      {{"ready", "div#cover", "hidden"}, "Click: element did not become visible"},
      {{"ready", "div#cover", "ready"}, "Click: element stayed covered by div#cover"},
      {{"ready", "div#cover", "ready", "ok"}, "Click: element did not take the click"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    for (const char* check : c.checks) peer->answer_once("Runtime.callFunctionOn", value(check));
    try {
      page->make_element("E1").click(milliseconds(300));
      ADD_FAILURE() << "clicked";
    } catch (const TimeoutError& e) {
      EXPECT_EQ(std::string(e.what()), std::string(c.reason) + " (waited 300 ms)");
    }
  }
}

}  // namespace
}  // namespace halvik::cdp
