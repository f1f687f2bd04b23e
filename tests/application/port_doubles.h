// Small in-memory implementations of the engine's own ports, for the engine and approval
// queue tests. The state store keeps the state as indented JSON text, so every load is a
// fresh parse exactly like the file store's.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "halvik/ports/ports.h"
#include "halvik/support/json.h"

namespace halvik::application::doubles {

using domain::ActionResult;
using domain::Candidate;
using domain::Evaluation;
using domain::Notification;
using json::Json;

class MemoryStateStore : public ports::StateStore {
 public:
  explicit MemoryStateStore(const Json& initial = Json::object()) { put(initial); }

  Json load() override {
    ++loads;
    return text_.empty() ? Json::object() : json::parse(text_);
  }
  void save(Json state) override {
    ++saves;
    if (fail_on_save && saves == *fail_on_save) throw std::runtime_error("disk is full");
    put(state);
  }

  // The stored state, read without counting.
  Json state() const { return json::parse(text_); }
  void put(const Json& state) { text_ = json::dump_indented(state) + "\n"; }

  int loads = 0;
  int saves = 0;
  std::optional<int> fail_on_save;  // 1-based number of the save that fails

 private:
  std::string text_;
};

class ListNotifier : public ports::Notifier {
 public:
  void publish(const Notification& notification) override {
    ++attempts;
    if (fail_on_publish && attempts == *fail_on_publish)
      throw std::runtime_error("outbox is unavailable");
    published.push_back(notification);
  }

  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const Notification& n : published) out.push_back(n.kind + ":" + n.candidate.candidate_id);
    return out;
  }
  // The status line of a notification text.
  static std::string status(const Notification& n) {
    const auto start = n.message.find("Статус: ");
    const auto end = n.message.find('\n', start);
    return n.message.substr(start + std::string("Статус: ").size(),
                            end - start - std::string("Статус: ").size());
  }

  std::vector<Notification> published;
  int attempts = 0;
  std::optional<int> fail_on_publish;  // 1-based number of the publish that fails
};

class ScriptedGateway : public ports::ActionGateway {
 public:
  struct Call {
    std::string operation;
    std::string candidate_id;
    std::string message;
  };
  using Step = std::function<ActionResult()>;

  ActionResult prepare(const Candidate& c, const Evaluation&, const std::string& message) override {
    return next("prepare", c, message, ActionResult(true, "prepared"));
  }
  ActionResult respond(const Candidate& c, const Evaluation&, const std::string& message) override {
    return next("respond", c, message, ActionResult(true, "sent"));
  }

  std::deque<Step> script;  // one step per call; an empty script succeeds
  std::vector<Call> calls;

 private:
  ActionResult next(const char* operation, const Candidate& c, const std::string& message,
                    ActionResult fallback) {
    calls.push_back({operation, c.candidate_id, message});
    if (script.empty()) return fallback;
    Step step = std::move(script.front());
    script.pop_front();
    return step();
  }
};

class ScriptedSource : public ports::CandidateSource {
 public:
  std::vector<Candidate> fetch_candidates() override {
    if (failure) throw std::runtime_error(*failure);
    return cards;
  }
  std::vector<Candidate> cards;
  std::optional<std::string> failure;
};

}  // namespace halvik::application::doubles
