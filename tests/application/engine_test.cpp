/*
 * Drives Halvik through whole cycles against in-memory doubles and checks four things: the cycle
 * report, the published notifications, the gateway calls and the saved state. Each test hands
 * cards to the scripted source, calls run_once with a fixed time and compares the results. The
 * store outlives a Halvik object, so building a second one over the same store stands for a
 * restart. Identifier lists in that state decide what a later cycle does with a card. The doubles
 * are handed over when an engine is built, so reset has to come before engine.
 */
#include "halvik/application/engine.h"

#include <gtest/gtest.h>

#include "application/port_doubles.h"
#include "halvik/application/approval_token.h"
#include "halvik/application/intents.h"
#include "halvik/support/errors.h"

namespace halvik::application {
namespace {

using domain::ActionResult;
using domain::Candidate;
using domain::CycleReport;
using domain::GradeScoreRule;
using domain::PriceKind;
using domain::PriceRange;
using domain::RunMode;
using domain::TutorProfile;
using json::Json;
using Ids = std::vector<std::string>;

// The parse result is dereferenced unchecked, so the text must be a valid ISO time. It may carry
// an offset or Z, or leave both out.
DateTime at(const char* iso) {
  return *time::parse_iso(iso);
}

// No subjects, keywords or grade bonuses: the score is the price share of the 6000 ceiling
// (4800 scores 80), and a price below 1000 is rejected.
TutorProfile price_profile(double minimum_price = 1000) {
  // With this profile 5400 scores 90, and prices of 6000 and above all score 100. Tests rely on
  // that to choose which of two cards is handled first, or to force equal scores.
  return TutorProfile({.profile_id = "p",
                       .minimum_average_price = minimum_price,
                       .grade_score_rules = {GradeScoreRule(1, 11, 0.0)}});
}

Candidate card(const std::string& id, PriceRange price, const char* published = nullptr,
               Json metadata = Json::object(), const char* name = "Анна") {
  // Stays empty when no time is given, which is different from any real time: ranking puts such a
  // card last.
  std::optional<DateTime> when;
  if (published) when = at(published);
  return Candidate({.candidate_id = id,
                    .title = "Заказ " + id,
                    .url = "https://example.org/o/" + id,
                    .price = std::move(price),
                    .city = "Москва",
                    .person_name = name,
                    .published_at = when,
                    .metadata = std::move(metadata)});
}
// Both ends of the range are equal, so minimum, maximum and average are the same number and the
// score can be worked out directly from the argument.
Candidate card(const std::string& id, double price) {
  return card(id, PriceRange(price, price));
}

// Matches a card priced 500 under the default minimum of 1000. Changing either number in a test
// changes the reason text as well.
const std::string REJECTED_REASON = "maximum price 500 is below 1000";

// Holds the four doubles as shared pointers, so a test can script a failure or read results while
// an engine is using them.
class EngineTest : public ::testing::Test {
 protected:
  // The engine gets the doubles the fixture holds at this moment. Two engines built without a
  // reset in between share one store, which is how the restart test works.
  Halvik engine(RunMode mode, TutorProfile profile = price_profile()) {
    return Halvik({.profile = std::move(profile),
                   .mode = mode,
                   .source = source,
                   .notifier = notifier,
                   .action_gateway = gateway,
                   .state_store = store});
  }
  // Replaces the store, notifier and gateway but leaves the source alone: its cards are
  // overwritten by cycle, while a scripted source failure has to be cleared by hand. An engine
  // built earlier is still tied to the previous doubles.
  void reset(const Json& state = Json::object()) {
    store = std::make_shared<doubles::MemoryStateStore>(state);
    notifier = std::make_shared<doubles::ListNotifier>();
    gateway = std::make_shared<doubles::ScriptedGateway>();
  }
  // Gives a null Json when the key is absent, so comparing with Json() checks that the key is gone
  // and not merely that its list is empty.
  Json list(const char* key) const { return store->state().value(key, Json()); }
  // Each entry reads kind:id, in the order of publication.
  Ids published() const { return notifier->kinds(); }
  Ids statuses() const {
    Ids out;
    for (const auto& n : notifier->published) out.push_back(doubles::ListNotifier::status(n));
    return out;
  }
  // Each entry reads id:status, in the order the engine recorded the outcomes, which is also how
  // tests check the order of handling.
  static Ids outcomes(const CycleReport& report) {
    Ids out;
    for (const auto& o : report.outcomes) out.push_back(o.candidate_id + ":" + o.status);
    return out;
  }
  // Runs one cycle over `cards` and returns what it published.
  CycleReport cycle(Halvik& halvik, std::vector<Candidate> cards, const char* now) {
    // Notifications and calls are cleared before the run, so expectations cover this cycle only.
    // The store is kept, because what one cycle remembers for the next is what many tests check.
    // If run_once throws, whatever it did before the failure can still be inspected.
    source->cards = std::move(cards);
    notifier->published.clear();
    gateway->calls.clear();
    return halvik.run_once(at(now));
  }

  std::shared_ptr<doubles::ScriptedSource> source = std::make_shared<doubles::ScriptedSource>();
  std::shared_ptr<doubles::MemoryStateStore> store = std::make_shared<doubles::MemoryStateStore>();
  std::shared_ptr<doubles::ListNotifier> notifier = std::make_shared<doubles::ListNotifier>();
  std::shared_ptr<doubles::ScriptedGateway> gateway = std::make_shared<doubles::ScriptedGateway>();
};

// Four fetched cards split into two qualified, one rejected and one duplicate. The second copy of
// b counts as a duplicate although the first was met in the same fetch.
TEST_F(EngineTest, NotifyModeForwardsEveryNewCardOnce) {
  Halvik halvik = engine(RunMode::NOTIFY);
  const std::vector<Candidate> cards = {
      card("a", 4800), card("b", 500), card("b", 500),
      card("c", PriceRange(5400, 5400), nullptr, {{"screenshot_path", "shots/c.png"}})};

  CycleReport report = cycle(halvik, cards, "2026-03-02T10:00:00");
  EXPECT_EQ(report.fetched, 4);
  EXPECT_EQ(report.duplicates, 1);
  EXPECT_EQ(report.rejected, 1);
  EXPECT_EQ(report.qualified, 2);
  EXPECT_EQ(report.notified, 2);
  EXPECT_EQ(report.rejection_reasons,
            (std::vector<std::pair<std::string, int>>{{REJECTED_REASON, 1}}));
  // Rejected and repeated cards are settled in a first pass in fetch order. Accepted ones follow
  // by score, so c with 90 comes before a with 80 although a was fetched first.
  EXPECT_EQ(outcomes(report), (Ids{"b:skipped", "b:duplicate", "c:notified", "a:notified"}));
  EXPECT_EQ(report.outcomes[0].details, REJECTED_REASON);
  // A duplicate outcome carries the rejection reason too, not just the outcome of the first copy.
  EXPECT_EQ(report.outcomes[1].details, REJECTED_REASON);
  EXPECT_EQ(report.outcomes[3], (domain::CandidateOutcome{.candidate_id = "a",
                                                          .title = "Заказ a",
                                                          .price_average = 4800,
                                                          .score = 80,
                                                          .status = "notified",
                                                          .price_minimum = 4800,
                                                          .price_maximum = 4800,
                                                          .price_kind = "exact",
                                                          .price_scoring_value = 4800,
                                                          .city = "Москва",
                                                          .person_name = "Анна",
                                                          .details = "",
                                                          .url = "https://example.org/o/a"}));
  EXPECT_EQ(published(), (Ids{"skipped:b", "qualified:c", "qualified:a"}));
  // In notify mode the rejected card has the same status text as the qualified ones; its kind,
  // skipped, is what tells them apart.
  EXPECT_EQ(statuses(), Ids(3, "Отправлена в Telegram"));
  EXPECT_EQ(notifier->published[2].message,
            "Цена: 4800 ₽\n"
            "Предмет: Заказ a\n"
            "Рейтинг: 80/100\n"
            "Статус: Отправлена в Telegram\n"
            "https://example.org/o/a");
  // The photo comes from the card's screenshot_path metadata. A card without that entry gets an
  // empty path.
  EXPECT_EQ(notifier->published[1].photo_path, "shots/c.png");
  EXPECT_EQ(notifier->published[2].photo_path, "");
  // Identifiers are appended as cards are handled, so the order is b, c, a and not the fetch
  // order. The repeated b is stored once.
  EXPECT_EQ(list("seen_candidate_ids"), Json({"b", "c", "a"}));
  EXPECT_EQ(list("reported_candidate_ids"), Json({"b", "c", "a"}));
  EXPECT_TRUE(gateway->calls.empty());

  report = cycle(halvik, cards, "2026-03-02T10:01:00");
  EXPECT_EQ(report.duplicates, 4);
  EXPECT_EQ(report.qualified + report.rejected + report.notified, 0);
  // With nothing left to rank, the outcomes follow the fetch order, and both copies of b are
  // listed.
  EXPECT_EQ(outcomes(report), (Ids{"a:duplicate", "b:duplicate", "b:duplicate", "c:duplicate"}));
  EXPECT_TRUE(published().empty());
}

// Checks the sort keys one at a time: higher score, then higher price, then later publication,
// then fetch order. Each case makes the earlier keys equal so that the next one decides.
TEST_F(EngineTest, RanksByScoreThenPriceThenPublicationTime) {
  struct Case {
    const char* name;
    std::vector<Candidate> cards;
    // Best first. In the time case b's 12:00+03:00 is 09:00 UTC, which gives d at 11:00, a at
    // 10:00, b at 09:00 and then c without a time. In the price case c counts as 6000 and ties
    // with e, so fetch order puts c first.
    Ids order;
  } cases[] = {
      {"score", {card("a", 4800), card("b", 5400)}, {"b", "a"}},
      // All score 100; an open-ended price counts as the ceiling.
      {"price",
       {card("a", 6500), card("b", 7000), card("c", PriceRange(2000, 2000, "", PriceKind::FROM)),
        card("e", 6000)},
       {"b", "a", "c", "e"}},
      // A time without an offset is read as UTC; a card without a time comes last.
      {"time",
       {card("a", PriceRange(4800, 4800), "2026-03-02T10:00:00"),
        card("b", PriceRange(4800, 4800), "2026-03-02T12:00:00+03:00"),
        card("c", PriceRange(4800, 4800)),
        card("d", PriceRange(4800, 4800), "2026-03-02T11:00:00Z")},
       {"d", "a", "b", "c"}},
      {"tie", {card("x", 4800), card("y", 4800), card("z", 4800)}, {"x", "y", "z"}},
  };
  for (const Case& c : cases) {
    // The cases reuse the same identifiers. Without a fresh store, a card from an earlier case
    // would be a duplicate and would not be ranked.
    reset();
    Halvik halvik = engine(RunMode::NOTIFY);
    const CycleReport report = cycle(halvik, c.cards, "2026-03-02T10:00:00");
    Ids order;
    // Each card here qualifies, so the order of the outcomes is exactly the ranking.
    for (const auto& o : report.outcomes) order.push_back(o.candidate_id);
    EXPECT_EQ(order, c.order) << c.name;
  }
}

// Two lists work together here: the seen list makes a card a duplicate, and the reported list
// decides whether that duplicate is still announced. A card that was seen but not reported gets
// one already_processed notice, even when its price of 500 would be rejected.
TEST_F(EngineTest, RepeatedCardsAreAnnouncedOnlyWhenNeverReported) {
  struct Case {
    const char* name;
    RunMode mode;
    // Put into the store before the engine is built, as if left by an earlier run.
    Json state;
    std::vector<Candidate> cards;
    Ids first_cycle;  // kind:id:status
  } cases[] = {
      {"seen and reported",
       RunMode::NOTIFY,
       {{"seen_candidate_ids", {"x"}}, {"reported_candidate_ids", {"x"}}},
       {card("x", 4800)},
       {}},
      {"seen, never reported",
       RunMode::MANUAL,
       {{"seen_candidate_ids", {"x"}}},
       {card("x", 4800)},
       {"already_processed:x:Уже обработана ранее"}},
      {"seen, never reported, notify",
       RunMode::NOTIFY,
       {{"seen_candidate_ids", {"x"}}},
       {card("x", 500)},
       {"already_processed:x:Отправлена в Telegram"}},
      {"rejected twice in one fetch",
       RunMode::AUTO,
       Json::object(),
       {card("b", 500), card("b", 500)},
       {"skipped:b:Пропущена"}},
      // The first copy is reported only in the second pass, after the copy was met.
      {"accepted twice in one fetch",
       RunMode::MANUAL,
       Json::object(),
       {card("a", 4800), card("a", 4800)},
       {"already_processed:a:Уже обработана ранее",
        "action_result:a:Отклик подготовлен, но не отправлен"}},
  };
  for (const Case& c : cases) {
    reset(c.state);
    Halvik halvik = engine(c.mode);
    CycleReport report = cycle(halvik, c.cards, "2026-03-02T13:00:00");
    Ids got;
    for (const auto& n : notifier->published)
      got.push_back(n.kind + ":" + n.candidate.candidate_id + ":" +
                    doubles::ListNotifier::status(n));
    // In the case accepted twice, the copy has already reported the card, so the second pass
    // publishes the action result without an action_candidate notice before it.
    EXPECT_EQ(got, c.first_cycle) << c.name;
    // Whatever the first cycle did, the card is now both seen and reported, so each copy counts as
    // a duplicate and nothing more is published.
    report = cycle(halvik, c.cards, "2026-03-02T13:05:00");
    EXPECT_EQ(report.duplicates, static_cast<int>(c.cards.size())) << c.name;
    EXPECT_TRUE(published().empty()) << c.name;
  }
}

// Success, refusal, exception and simulated results must all finish the card. The case table keeps
// the cycle outcome apart from the status of the action result: a thrown error has outcome
// action_failed but result status error.
TEST_F(EngineTest, ActionResultsOfEveryKindFinishTheCard) {
  using Step = doubles::ScriptedGateway::Step;
  struct Case {
    RunMode mode;
    Step step;  // null: the gateway's plain success
    const char* outcome;
    const char* result_status;
    // For an exception this is its type name and text, as in "TimeoutError: page timed out".
    // Otherwise it is the text the gateway returned.
    const char* details;
    const char* status_text;
    // Expected on the result notification. The gateway's own screenshot wins, as with shots/f.png;
    // when it returns none, the card's screenshot is used.
    const char* photo;
    // The success flag chooses the counter, not the status text: a successful simulated result
    // counts as prepared in manual mode and as responded in auto mode. A refusal or an exception
    // counts as failed.
    int prepared, responded, failed;
  } cases[] = {
      {RunMode::MANUAL, nullptr, "prepared", "prepared", "", "Отклик подготовлен, но не отправлен",
       "shots/a.png", 1, 0, 0},
      {RunMode::MANUAL, [] { return ActionResult(false, "failed", "нет кнопки", "shots/f.png"); },
       "action_failed", "failed", "нет кнопки", "Не удалось подготовить отклик", "shots/f.png", 0,
       0, 1},
      {RunMode::MANUAL, []() -> ActionResult { throw std::runtime_error("boom"); }, "action_failed",
       "error", "RuntimeError: boom", "Не удалось подготовить отклик", "shots/a.png", 0, 0, 1},
      {RunMode::MANUAL, [] { return ActionResult(true, "simulated_prepared", "dry"); },
       "simulated_prepared", "simulated_prepared", "dry", "Не удалось подготовить отклик",
       "shots/a.png", 1, 0, 0},
      {RunMode::AUTO, nullptr, "sent", "sent", "", "Отклик отправлен", "shots/a.png", 0, 1, 0},
      {RunMode::AUTO, []() -> ActionResult { throw TimeoutError("page timed out"); },
       "action_failed", "error", "TimeoutError: page timed out", "Не удалось отправить отклик",
       "shots/a.png", 0, 0, 1},
      {RunMode::AUTO, [] { return ActionResult(true, "simulated"); }, "simulated", "simulated", "",
       "Не удалось отправить отклик", "shots/a.png", 0, 1, 0},
  };
  const Candidate a =
      card("a", PriceRange(4800, 4800), nullptr, {{"screenshot_path", "shots/a.png"}});
  for (const Case& c : cases) {
    const std::string label = std::string(domain::to_string(c.mode)) + " " + c.outcome;
    reset();
    // With an empty script the gateway falls back to its plain success, so null steps must not be
    // pushed.
    if (c.step) gateway->script.push_back(c.step);
    Halvik halvik = engine(c.mode);
    const CycleReport report = cycle(halvik, {a}, "2026-03-02T13:00:00");

    ASSERT_EQ(gateway->calls.size(), 1u) << label;
    EXPECT_EQ(gateway->calls[0].operation, c.mode == RunMode::MANUAL ? "prepare" : "respond");
    // The greeting is built from the cycle time, 13:00, and the person's name on the card.
    EXPECT_EQ(gateway->calls[0].message, "Добрый день, Анна!");
    EXPECT_EQ(report.manual_prepared, c.prepared) << label;
    EXPECT_EQ(report.auto_responded, c.responded) << label;
    EXPECT_EQ(report.action_failed, c.failed) << label;
    ASSERT_EQ(report.outcomes.size(), 1u);
    EXPECT_EQ(report.outcomes[0].status, c.outcome) << label;
    EXPECT_EQ(report.outcomes[0].details, c.details) << label;
    EXPECT_EQ(published(), (Ids{"action_candidate:a", "action_result:a"})) << label;
    EXPECT_EQ(statuses(), (Ids{"Подходит для отклика", c.status_text})) << label;
    // The first notification goes with the card's own screenshot in each case, whatever the action
    // gave back.
    EXPECT_EQ(notifier->published[0].photo_path, "shots/a.png");
    EXPECT_EQ(notifier->published[1].photo_path, c.photo) << label;
    // The result is optional, so this has to stop the test before the next line dereferences it.
    ASSERT_TRUE(notifier->published[1].action_result) << label;
    EXPECT_EQ(notifier->published[1].action_result->status, std::string(c.result_status)) << label;
    EXPECT_EQ(list("seen_candidate_ids"), Json({"a"})) << label;
    EXPECT_EQ(list("reported_candidate_ids"), Json({"a"})) << label;

    // Finished whatever the result: never tried again.
    const CycleReport next = cycle(halvik, {a}, "2026-03-02T13:05:00");
    EXPECT_EQ(outcomes(next), Ids{"a:duplicate"}) << label;
    EXPECT_TRUE(gateway->calls.empty()) << label;
  }
}

// One engine and one store go through five moments. The card scores 80: at 23:30 and 06:00 the
// working hours hold it, at 10:00 the required rating of 82 does, and at 13:00 it is sent.
TEST_F(EngineTest, AutoModeHoldsACardUntilTheRulesAllowIt) {
  Halvik halvik = engine(RunMode::AUTO);
  const Candidate h = card("h", PriceRange(4800, 4800), nullptr, Json::object(), "");
  struct Step {
    const char* now;
    const char* outcome;
    const char* details;
    Ids published;
  } steps[] = {
      {"2026-03-02T23:30:00", "h:held", "вне рабочих часов 7:00-23:00", {"held:h"}},
      {"2026-03-03T06:00:00", "h:held", "вне рабочих часов 7:00-23:00", {}},
      {"2026-03-03T10:00:00", "h:held", "требуется рейтинг 82, получено 80", {}},
      // Reported already, so only the result reaches the tutor.
      {"2026-03-03T13:00:00", "h:sent", "", {"action_result:h"}},
      {"2026-03-03T13:05:00", "h:duplicate", "", {}},
  };
  for (const Step& step : steps) {
    const CycleReport report = cycle(halvik, {h}, step.now);
    EXPECT_EQ(outcomes(report), Ids{step.outcome}) << step.now;
    EXPECT_EQ(report.outcomes[0].details, step.details) << step.now;
    EXPECT_EQ(published(), step.published) << step.now;
    const bool held = std::string(step.outcome) == "h:held";
    EXPECT_EQ(report.auto_deferred, held ? 1 : 0) << step.now;
    // A held card stays out of the seen list, otherwise the next cycle would take it for a
    // duplicate and it would not be answered. Once it is sent it moves from held to seen, and the
    // emptied held list disappears from the state.
    EXPECT_EQ(list("held_candidate_ids"), held ? Json({"h"}) : Json()) << step.now;
    EXPECT_EQ(list("seen_candidate_ids"), held ? Json() : Json({"h"})) << step.now;
    // The card is marked as reported at the first hold, which is why later holds publish nothing.
    EXPECT_EQ(list("reported_candidate_ids"), Json({"h"})) << step.now;
  }
  // The last cycle met only a duplicate, and cycle cleared the earlier notifications before it
  // ran.
  EXPECT_EQ(statuses(), Ids{});
  EXPECT_EQ(list("responded_candidate_ids"), Json({"h"}));
  // The three keys are the seen, reported and responded lists.
  ASSERT_EQ(store->state().size(), 3u);  // no empty held list left behind
}

TEST_F(EngineTest, HeldCardIsActedOnAfterTheModeChanges) {
  Halvik halvik = engine(RunMode::AUTO);
  const Candidate h = card("h", 4800);
  cycle(halvik, {h}, "2026-03-02T23:30:00");
  EXPECT_EQ(statuses(), Ids{"Отложена"});

  // The working hours that held the card in auto mode do not stop manual mode, so ten minutes
  // later, at 23:40, the form is prepared. The hold was already reported, so only the result is
  // published.
  halvik.set_mode(RunMode::MANUAL);
  const CycleReport report = cycle(halvik, {h}, "2026-03-02T23:40:00");
  EXPECT_EQ(report.manual_prepared, 1);
  EXPECT_EQ(published(), Ids{"action_result:h"});
  // At 23:40 the greeting is the night one, unlike the daytime text used at 13:00.
  EXPECT_EQ(gateway->calls[0].message, "Доброй ночи, Анна!");
  EXPECT_FALSE(store->state().contains("held_candidate_ids"));
}

// A process killed after the gateway's call returned and before its result was saved: the
// call's result save is made to fail the way a kill would cut it off. Whichever way the
// response was asked for, the restarted program never answers the client again; it settles
// the card and asks the tutor to look at the order.
TEST_F(EngineTest, AResponseCutShortByACrashIsNeverSentAgain) {
  using Run = std::function<void(Halvik&)>;
  const Candidate a = card("a", 4800);
  // The token is made from the identifier alone, so it can be computed before the card is queued
  // and stays the same after the restart.
  const std::string token = approval_token("a");
  // Notify and manual modes queue a card only when buttons are on; approval mode queues it either
  // way. Turning them on here lets one helper serve each case that needs a queued card.
  auto queue_a = [&](Halvik& h) {
    h.set_card_buttons(true);
    cycle(h, {a}, "2026-03-02T12:00:00");
  };
  struct Case {
    const char* name;
    RunMode mode;
    Run before;         // brings the card to where it can be answered
    Run answer;         // asks for the response that the crash cuts short
    Run after_restart;  // what the restarted program does with the card
    const char* kind;   // of the notification that settles it
  } cases[] = {
      {"auto cycle", RunMode::AUTO, [](Halvik&) {},
       [&](Halvik& h) { cycle(h, {a}, "2026-03-02T13:00:00"); },
       [&](Halvik& h) { cycle(h, {a}, "2026-03-02T13:05:00"); }, "action_result"},
      {"approval, approved again", RunMode::APPROVAL, queue_a,
       [](Halvik& h) { h.approvals().approve("a", at("2026-03-02T13:00:00")); },
       [](Halvik& h) {
         // A second approval by the tutor gets the unconfirmed result back and makes no new
         // respond call.
         EXPECT_EQ(h.approvals().approve("a", at("2026-03-02T13:05:00")).status, "unconfirmed");
       },
       "approval_result"},
      {"press, then the next cycle", RunMode::NOTIFY, queue_a,
       [&](Halvik& h) {
         // Recording the press and carrying it out are separate steps. The crash hits the second
         // one, so the recorded decision is still in the store when the program restarts.
         h.approvals().record_press(token, true, at("2026-03-02T13:00:00"));
         h.approvals().carry_out_decisions(at("2026-03-02T13:00:00"), true);
       },
       [&](Halvik& h) {
         // Auto mode could answer this card by itself, and the stored decision could ask for it
         // once more. The cycle settles the card, and the later pass over decisions must not
         // respond either.
         h.set_mode(RunMode::AUTO);
         cycle(h, {a}, "2026-03-02T13:05:00");
         h.approvals().carry_out_decisions(at("2026-03-02T13:05:00"), true);
       },
       "approval_result"},
      {"press, then its stored decision", RunMode::MANUAL, queue_a,
       [&](Halvik& h) {
         h.approvals().record_press(token, true, at("2026-03-02T13:00:00"));
         h.approvals().carry_out_decisions(at("2026-03-02T13:00:00"), true);
       },
       [](Halvik& h) {
         EXPECT_EQ(
             h.approvals().carry_out_decisions(at("2026-03-02T13:05:00"), true).at(0).result.status,
             "unconfirmed");
       },
       "approval_result"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    {
      Halvik first = engine(c.mode);
      c.before(first);
      // In manual mode, queueing the card has already made a prepare call, so the check below
      // needs a count to compare with and not a fixed 1.
      const std::size_t responds_before = gateway->calls.size();
      // Pushed only after the card is queued, otherwise the prepare call in manual mode would use
      // up this step.
      gateway->script.push_back([this] {
        // Counted from inside the call, so saves made before it are unaffected and the very next
        // one fails. What was stored before the call is all the restarted engine has to go on.
        store->fail_on_save = store->saves + 1;  // the kill: nothing after the call is saved
        return ActionResult(true, "sent");
      });
      EXPECT_THROW(c.answer(first), std::runtime_error);
      ASSERT_EQ(gateway->calls.size(), responds_before + 1);
      ASSERT_EQ(gateway->calls.back().operation, "respond");
    }
    // The failure must be lifted before the restart, because settling the card needs saves that
    // succeed.
    store->fail_on_save.reset();
    notifier->published.clear();
    gateway->calls.clear();

    // Built over the same store after the first engine is gone, so only the saved state carries
    // over.
    Halvik restarted = engine(c.mode);
    c.after_restart(restarted);
    // Only respond is ruled out. The prepare call is not what would reach the client a second
    // time.
    EXPECT_TRUE(std::none_of(gateway->calls.begin(), gateway->calls.end(),
                             [](const auto& call) { return call.operation == "respond"; }));
    // Searched by kind because other notices may come first, such as the announcement of a card
    // that was not reported before the crash.
    const auto settled = std::find_if(notifier->published.begin(), notifier->published.end(),
                                      [&](const auto& n) { return n.kind == c.kind; });
    ASSERT_NE(settled, notifier->published.end());
    EXPECT_EQ(doubles::ListNotifier::status(*settled), std::string(UNCONFIRMED_STATUS_TEXT));
    EXPECT_TRUE(settled->message.ends_with("\nhttps://example.org/o/a")) << settled->message;
    EXPECT_EQ(settled->action_result->status, "unconfirmed");
    // An unconfirmed result must not leave working buttons on the card, since a press would ask
    // for the response again.
    EXPECT_FALSE(leaves_card_pressable(*settled->action_result));
    const Json state = store->state();
    // The doubtful response is recorded as made. The intent, the queue entry and any owed notice
    // are gone, so no later cycle or press has a reason to act on the card.
    EXPECT_EQ(state.value("responded_candidate_ids", Json()), Json({"a"}));
    EXPECT_EQ(state.value("seen_candidate_ids", Json()), Json({"a"}));
    EXPECT_FALSE(state.contains("response_intents"));
    EXPECT_FALSE(state.contains("pending_approvals"));
    EXPECT_FALSE(state.contains("unpublished_notifications"));
    EXPECT_EQ(check_press(state, token, at("2026-03-02T13:10:00")).verdict,
              PressVerdict::ALREADY_SENT);

    // Nothing more is published about it later.
    notifier->published.clear();
    // Auto mode at 13:10 would answer a fresh card with this score, so a duplicate here shows that
    // the saved state is what stops it.
    restarted.set_mode(RunMode::AUTO);
    const CycleReport later = cycle(restarted, {a}, "2026-03-02T13:10:00");
    EXPECT_EQ(outcomes(later), Ids{"a:duplicate"});
    EXPECT_TRUE(published().empty());
  }
}

TEST_F(EngineTest, ASettledCardIsReportedInTheCycleThatFindsIt) {
  // The kill left the announcement only: whether the call went out is unknown.
  Halvik first = engine(RunMode::AUTO);
  // The intent is put in after the engine was built, so the cycle has to find it; construction
  // cannot have settled it.
  store->put({{"response_intents", Json::object()}});
  store->update([&](Json& state) {
    record_intent(state, card("a", 4800), domain::Evaluation(true, 80), ResponseOrigin::AUTO,
                  at("2026-03-02T13:00:00"));
    return true;
  });
  const CycleReport report =
      cycle(first, {card("a", 4800), card("b", 5400)}, "2026-03-02T13:05:00");
  // The leftover intent is settled before the fetched cards are handled, so the fetched copy of a
  // is already a duplicate. Card b is answered as usual in the same cycle.
  EXPECT_EQ(outcomes(report), (Ids{"a:unconfirmed", "a:duplicate", "b:sent"}));
  EXPECT_EQ(report.outcomes[0].details,
            std::string(UNCONFIRMED_FEED_DETAILS) + "; заказ: https://example.org/o/a");
  // Only b counts as a response: the doubtful one is listed as unconfirmed and is not added to the
  // counter.
  EXPECT_EQ(report.auto_responded, 1);
  // The card was never reported: the tutor hears of it first, then of the doubt.
  EXPECT_EQ(published(), (Ids{"action_candidate:a", "action_result:a", "action_candidate:b",
                              "action_result:b"}));
  ASSERT_EQ(gateway->calls.size(), 1u);
  EXPECT_EQ(gateway->calls[0].candidate_id, "b");
  // Card a is entered as responded although the outcome is unknown, because a missed answer is
  // preferred to a second one.
  EXPECT_EQ(list("responded_candidate_ids"), Json({"a", "b"}));
}

// Approval mode's cards are queued, finished and owed their notice in one save: a notifier
// that fails leaves a queued card that no later cycle answers, and its notice still comes.
TEST_F(EngineTest, AQueuedCardWhoseNoticeFailedIsNeverAnsweredTwice) {
  Halvik halvik = engine(RunMode::APPROVAL);
  notifier->fail_on_publish = 1;
  EXPECT_THROW(cycle(halvik, {card("q", 4800)}, "2026-03-02T13:00:00"), std::runtime_error);
  notifier->fail_on_publish.reset();
  // The queue entry was saved before the notice was attempted, so it survives the failed
  // publication.
  EXPECT_TRUE(store->state()["pending_approvals"].contains("q"));

  // Auto mode would answer the card at this hour if queueing had not also marked it as seen.
  halvik.set_mode(RunMode::AUTO);
  CycleReport report = cycle(halvik, {card("q", 4800)}, "2026-03-02T13:05:00");
  EXPECT_EQ(outcomes(report), Ids{"q:duplicate"});
  EXPECT_EQ(published(), Ids{"approval_required:q"});  // owed from the failed cycle
  EXPECT_TRUE(gateway->calls.empty());

  // The tutor's approval still works after the failure and makes the only gateway call for this
  // card.
  EXPECT_TRUE(halvik.approvals().approve("q", at("2026-03-02T13:06:00")).success);
  EXPECT_EQ(gateway->calls.size(), 1u);
}

TEST_F(EngineTest, ButtonsQueueForwardedAndPreparedCardsBeforeTheyArePublished) {
  // The entry must already be saved when the card's notification is published.
  class CheckingNotifier : public ports::Notifier {
   public:
    explicit CheckingNotifier(doubles::MemoryStateStore& store) : store_(store) {}
    // Reads the saved state at the moment of publication, so a queue entry added afterwards would
    // show up as a missing ":queued". An absent queue is read as an empty object.
    void publish(const domain::Notification& n) override {
      const Json queue = store_.state().value("pending_approvals", Json::object());
      published.push_back(n.kind + ":" + n.candidate.candidate_id +
                          (queue.contains(n.candidate.candidate_id) ? ":queued" : ""));
    }
    Ids published;

   private:
    doubles::MemoryStateStore& store_;
  };
  using Step = doubles::ScriptedGateway::Step;
  struct Case {
    const char* name;
    RunMode mode;
    bool buttons;
    // Used by the first gateway call only. Card b scores 90 and is handled before a, so b's form
    // fails while a gets the plain success.
    Step step;
    Ids published;
  } cases[] = {
      {"notify",
       RunMode::NOTIFY,
       true,
       nullptr,
       {"skipped:r", "qualified:b:queued", "qualified:a:queued"}},
      {"notify without buttons",
       RunMode::NOTIFY,
       false,
       nullptr,
       {"skipped:r", "qualified:b", "qualified:a"}},
      {"manual",
       RunMode::MANUAL,
       true,
       nullptr,
       {"skipped:r", "action_candidate:b:queued", "action_result:b:queued",
        "action_candidate:a:queued", "action_result:a:queued"}},
      // A form that could not be prepared gets no buttons: nothing stands behind them.
      {"manual, failed form",
       RunMode::MANUAL,
       true,
       [] { return ActionResult(false, "failed", "нет формы"); },
       {"skipped:r", "action_candidate:b", "action_result:b", "action_candidate:a:queued",
        "action_result:a:queued"}},
      {"approval, buttons or not",
       RunMode::APPROVAL,
       false,
       nullptr,
       {"skipped:r", "approval_required:b:queued", "approval_required:a:queued"}},
      {"auto answers, queues nothing",
       RunMode::AUTO,
       true,
       nullptr,
       {"skipped:r", "action_candidate:b", "action_result:b", "action_candidate:a",
        "action_result:a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Keeps a reference to this store, so it has to be created after reset has replaced the old
    // one.
    auto checking = std::make_shared<CheckingNotifier>(*store);
    if (c.step) gateway->script.push_back(c.step);
    Halvik halvik = engine(c.mode);
    halvik.set_notifier(checking);
    // Updating the profile right after changing the notifier checks that the rebuilt parts publish
    // to the new one. Otherwise the checking notifier would receive nothing.
    halvik.update_profile(price_profile());
    halvik.set_card_buttons(c.buttons);
    cycle(halvik, {card("a", 4800), card("r", 500), card("b", 5400)}, "2026-03-02T13:00:00");
    EXPECT_EQ(checking->published, c.published);
  }
}

// The queue starts with 102 entries and "new" makes 103. The stale one goes by age, then "no time"
// and c0 go by count, which leaves the decided one, c1 to c98 and "new": exactly 100.
TEST_F(EngineTest, TheQueueKeepsTheNewestHundredOfTheLastDay) {
  Json queue = Json::object();
  // One second past the limit, since a day before the cycle's 13:00 is 13:00 on March 1.
  queue["stale"] = {{"created_at", "2026-03-01T12:59:59"}};
  queue["stale, decided"] = {{"created_at", "2026-02-20T10:00:00"}, {"decision", "approve"}};
  // Without a time an entry cannot expire by age, but it counts as the oldest when the queue is
  // over its limit.
  queue["no time"] = {{"title", "kept until the count reaches it"}};
  for (int i = 0; i < 99; ++i)
    queue["c" + std::to_string(i)] = {{"created_at", "2026-03-02T10:00:00+03:00"}};
  reset({{"pending_approvals", queue}});
  Halvik halvik = engine(RunMode::NOTIFY);
  halvik.set_card_buttons(true);
  cycle(halvik, {card("new", 4800)}, "2026-03-02T13:00:00");

  // Json keeps insertion order here, so the first, second and last keys can be checked by
  // position.
  const Json kept = store->state()["pending_approvals"];
  std::vector<std::string> ids;
  for (const auto& item : kept.items()) ids.push_back(item.key());
  ASSERT_EQ(ids.size(), 100u);
  // A day and a second old is gone; so is the oldest beyond a hundred. A decision waiting
  // to be carried out is kept, however old.
  EXPECT_EQ(ids[0], "stale, decided");
  EXPECT_EQ(ids[1], "c1");
  EXPECT_EQ(ids.back(), "new");
  for (const char* dropped : {"stale", "no time", "c0"}) EXPECT_FALSE(kept.contains(dropped));
}

// A stop between two cards: the first card's response is made and reported, the second is
// left as it was, and the next cycle handles it.
TEST_F(EngineTest, ACheckpointThatSaysStopEndsTheCycleAtTheNextCard) {
  struct Case {
    const char* name;
    RunMode mode;
    // In the auto case, three answers cover the first pass and the fourth lets b through. The
    // fifth question is asked before a and gets a no, so a is left alone.
    int cards_before_stop;  // checkpoints answered yes (three in the first pass)
    Ids outcomes;
    Ids published;
    int calls;
  } cases[] = {
      {"auto, between two answers",
       RunMode::AUTO,
       4,
       {"r:skipped", "b:sent"},
       {"skipped:r", "action_candidate:b", "action_result:b"},
       1},
      {"notify, in the first pass", RunMode::NOTIFY, 1, {"r:skipped"}, {"skipped:r"}, 0},
      {"manual, before any card", RunMode::MANUAL, 0, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    Halvik halvik = engine(c.mode);
    int asked = 0;
    // The counter goes up on each question, so the checkpoint says yes exactly cards_before_stop
    // times and no from then on.
    halvik.set_checkpoint([&] { return asked++ < c.cards_before_stop; });
    const std::vector<Candidate> cards = {card("r", 500), card("a", 4800), card("b", 5400)};
    CycleReport report = cycle(halvik, cards, "2026-03-02T13:00:00");
    EXPECT_TRUE(report.interrupted);
    EXPECT_EQ(report.fetched, 3);
    EXPECT_EQ(outcomes(report), c.outcomes);
    EXPECT_EQ(published(), c.published);
    EXPECT_EQ(static_cast<int>(gateway->calls.size()), c.calls);

    // Nothing of the cards not reached was marked: the next cycle handles each once.
    halvik.set_checkpoint({});
    report = cycle(halvik, cards, "2026-03-02T13:05:00");
    EXPECT_FALSE(report.interrupted);
    // Each card that got an outcome before the stop is now a duplicate, and the others are handled
    // as new. In the auto case that is two duplicates and one qualified card, three in total.
    EXPECT_EQ(report.duplicates, static_cast<int>(c.outcomes.size()));
    EXPECT_EQ(report.qualified + report.rejected + report.duplicates, 3);
  }
}

// Follows queued cards from the cycle to the tutor's decision. At 09:15 a card scoring 80 is
// queued at once, without the hold that auto mode applies.
TEST_F(EngineTest, ApprovalModeQueuesCardsForTheTutor) {
  Halvik halvik = engine(RunMode::APPROVAL);
  const std::vector<Candidate> cards = {card("q2", 4800), card("q1", 5400), card("r", 500)};
  CycleReport report = cycle(halvik, cards, "2026-03-02T09:15:00");
  EXPECT_EQ(report.approval_requested, 2);
  EXPECT_EQ(outcomes(report), (Ids{"r:skipped", "q1:approval_required", "q2:approval_required"}));
  EXPECT_EQ(published(), (Ids{"skipped:r", "approval_required:q1", "approval_required:q2"}));
  EXPECT_EQ(statuses(), (Ids{"Пропущена", "Ожидает подтверждения", "Ожидает подтверждения"}));
  const Json state = store->state();
  EXPECT_EQ(state["seen_candidate_ids"], Json({"r", "q1", "q2"}));
  EXPECT_EQ(state["reported_candidate_ids"], Json({"r", "q1", "q2"}));
  // The entry is stamped with the time passed to run_once, not with the system clock; the age
  // limit of the queue is measured from it.
  EXPECT_EQ(state["pending_approvals"]["q1"]["created_at"], "2026-03-02T09:15:00");
  EXPECT_TRUE(gateway->calls.empty());

  report = cycle(halvik, cards, "2026-03-02T09:20:00");
  EXPECT_EQ(report.duplicates, 3);
  EXPECT_TRUE(published().empty());

  EXPECT_EQ(halvik.approvals().approve("q1", at("2026-03-02T12:00:00")),
            ActionResult(true, "sent"));
  // The cycle at 09:20 cleared the earlier notices, so this list holds only what the approval
  // published.
  EXPECT_EQ(published(), Ids{"approval_result:q1"});
  ASSERT_EQ(halvik.approvals().list_pending().size(), 1u);
  EXPECT_EQ(halvik.approvals().list_pending()[0].candidate_id, "q2");
  EXPECT_TRUE(halvik.approvals().reject("q2").success);
  // Removing the last entry drops the whole key, as with the held list.
  EXPECT_FALSE(store->state().contains("pending_approvals"));
  // A rejected card stays in the seen list, so the next fetch does not bring it back into the
  // queue.
  EXPECT_EQ(list("seen_candidate_ids"), Json({"r", "q1", "q2"}));
}

TEST_F(EngineTest, ConstructionBringsOldStatesUpToDate) {
  Json full_seen = Json::array();
  for (int i = 0; i < 5000; ++i) full_seen.push_back("s" + std::to_string(i));
  // The seen list is already at its limit of 5000, so adding "n" pushes out the oldest entry, s0.
  Json capped = full_seen;
  capped.erase(capped.begin());
  capped.push_back("n");
  struct Case {
    const char* name;
    Json before;
    Json after;
    // Dropping the quota and completing the seen list are separate saves, so the first case needs
    // two. A state that needs no change must not be written at all.
    int saves;
  } cases[] = {
      {"quota and unfinished cards",
       {{"quota", {{"day", 3}}},
        {"reported_candidate_ids", {"1", "2", "3"}},
        {"seen_candidate_ids", {"2"}},
        {"held_candidate_ids", {"3"}}},
       {{"reported_candidate_ids", {"1", "2", "3"}},
        {"seen_candidate_ids", {"2", "1"}},
        {"held_candidate_ids", {"3"}}},
       2},
      {"quota only", {{"quota", 0}}, Json::object(), 1},
      {"nothing to do",
       {{"reported_candidate_ids", {"1"}}, {"seen_candidate_ids", {"1"}}},
       {{"reported_candidate_ids", {"1"}}, {"seen_candidate_ids", {"1"}}},
       0},
      {"empty", Json::object(), Json::object(), 0},
      {"cap",
       {{"reported_candidate_ids", {"n"}}, {"seen_candidate_ids", full_seen}},
       {{"reported_candidate_ids", {"n"}}, {"seen_candidate_ids", capped}},
       1},
  };
  for (const Case& c : cases) {
    reset(c.before);
    Halvik halvik = engine(RunMode::NOTIFY);
    // Cards reported but neither seen nor held are added to the seen list. In the first case that
    // is only "1": "2" is already there, and "3" is still held and must stay open for a later
    // cycle.
    EXPECT_EQ(store->state(), c.after) << c.name;
    EXPECT_EQ(store->saves, c.saves) << c.name;
  }

  // Changing the profile does not migrate again.
  reset({{"quota", 1}});
  Halvik halvik = engine(RunMode::NOTIFY);
  // Put back after construction, so the key can only disappear if update_profile runs the
  // migration again.
  store->put({{"quota", 2}});
  halvik.update_profile(price_profile(2000));
  EXPECT_TRUE(store->state().contains("quota"));
  // A missing source is refused at construction and not at the first cycle.
  EXPECT_THROW(Halvik({.profile = price_profile(),
                       .mode = RunMode::NOTIFY,
                       .source = nullptr,
                       .notifier = notifier,
                       .action_gateway = gateway,
                       .state_store = store}),
               std::invalid_argument);
}

TEST_F(EngineTest, OldestIdentifiersDropOutAfterFiveThousand) {
  Json seen = Json::array();
  for (int i = 0; i < 5000; ++i) seen.push_back("old-" + std::to_string(i));
  reset({{"seen_candidate_ids", seen}, {"reported_candidate_ids", seen}});
  Halvik halvik = engine(RunMode::NOTIFY);
  // A rejected card takes a place in both lists as well, so "new" pushes old-0 out of each.
  cycle(halvik, {card("new", 500)}, "2026-03-02T10:00:00");
  for (const char* key : {"seen_candidate_ids", "reported_candidate_ids"}) {
    const Json ids = list(key);
    EXPECT_EQ(ids.size(), 5000u) << key;
    EXPECT_EQ(ids.front(), "old-1") << key;
    EXPECT_EQ(ids.back(), "new") << key;
  }
  const CycleReport report =
      cycle(halvik, {card("old-0", 500), card("old-2", 500)}, "2026-03-02T10:01:00");
  // Forgotten identifiers are treated as new, so old-0 is evaluated again. Adding it back pushes
  // out old-1, which leaves old-2 known and therefore a duplicate.
  EXPECT_EQ(outcomes(report), (Ids{"old-0:skipped", "old-2:duplicate"}));
}

TEST_F(EngineTest, FailuresEndTheCycleKeepingEarlierChanges) {
  // The source fails before anything is changed.
  {
    Halvik halvik = engine(RunMode::NOTIFY);
    source->failure = "page is gone";
    const int saves = store->saves;
    EXPECT_THROW(cycle(halvik, {card("a", 4800)}, "2026-03-02T10:00:00"), std::runtime_error);
    // Fetching comes before any change, so a failed source must not cause even one save.
    EXPECT_EQ(store->saves, saves);
    EXPECT_TRUE(published().empty());
    // reset does not replace the source, so this failure would carry over into the blocks below.
    source->failure.reset();
  }
  // A notification that fails before its card is marked: that card comes back next cycle.
  {
    reset();
    Halvik halvik = engine(RunMode::NOTIFY);
    // The notice for r1 goes out and r1 is saved; the second one fails before r2 is marked. The
    // first card's progress is kept, so only r2 is announced in the next cycle.
    notifier->fail_on_publish = 2;
    EXPECT_THROW(cycle(halvik, {card("r1", 500), card("r2", 500)}, "2026-03-02T10:00:00"),
                 std::runtime_error);
    EXPECT_EQ(list("seen_candidate_ids"), Json({"r1"}));
    notifier->fail_on_publish.reset();
    const CycleReport report =
        cycle(halvik, {card("r1", 500), card("r2", 500)}, "2026-03-02T10:01:00");
    EXPECT_EQ(outcomes(report), (Ids{"r1:duplicate", "r2:skipped"}));
    EXPECT_EQ(published(), Ids{"skipped:r2"});
  }
  // After an action the card is finished at once, and what the tutor must hear about it is
  // owed until it has been published: a notifier or a save that fails after the action never
  // makes the card act again, and the next cycle delivers both notifications (the outbox
  // drops those it already holds).
  for (int failure = 0; failure < 3; ++failure) {
    SCOPED_TRACE(failure);
    reset();
    Halvik halvik = engine(RunMode::MANUAL);
    if (failure < 2)
      notifier->fail_on_publish = failure + 1;
    else
      store->fail_on_save = store->saves + 2;
    EXPECT_THROW(cycle(halvik, {card("a", 4800)}, "2026-03-02T13:00:00"), std::runtime_error);
    EXPECT_EQ(gateway->calls.size(), 1u);
    EXPECT_EQ(list("seen_candidate_ids"), Json({"a"}));
    EXPECT_EQ(list("reported_candidate_ids"), Json({"a"}));
    notifier->fail_on_publish.reset();
    store->fail_on_save.reset();
    const CycleReport report = cycle(halvik, {card("a", 4800)}, "2026-03-02T13:01:00");
    EXPECT_EQ(outcomes(report), Ids{"a:duplicate"});
    // Both notices are expected in every run, even in run 1, where the first had already gone out.
    // The whole owed set is published again until it can be cleared from the state.
    EXPECT_EQ(published(), (Ids{"action_candidate:a", "action_result:a"}));
    EXPECT_EQ(statuses(), (Ids{"Подходит для отклика", "Отклик подготовлен, но не отправлен"}));
    EXPECT_TRUE(gateway->calls.empty());
    EXPECT_FALSE(store->state().contains("unpublished_notifications"));
  }
  // A gateway error stays with its card; the next card is still answered.
  {
    reset();
    Halvik halvik = engine(RunMode::AUTO);
    // Taken by a, which scores 90 and goes first. Card b then gets the plain success, which shows
    // that the exception did not end the cycle.
    gateway->script.push_back([]() -> ActionResult { throw TimeoutError("slow"); });
    const CycleReport report =
        cycle(halvik, {card("a", 5400), card("b", 4800)}, "2026-03-02T13:00:00");
    EXPECT_EQ(outcomes(report), (Ids{"a:action_failed", "b:sent"}));
    EXPECT_EQ(report.action_failed, 1);
    EXPECT_EQ(report.auto_responded, 1);
  }
}

// A price of 1500 passes the minimum of 1000 but not the later one of 2000, so the same price is
// queued before the update and rejected after it.
TEST_F(EngineTest, ProfileUpdateRebuildsScoringAndTheQueue) {
  Halvik halvik = engine(RunMode::APPROVAL);
  cycle(halvik, {card("q", 1500)}, "2026-03-02T10:00:00");
  EXPECT_EQ(published(), Ids{"approval_required:q"});

  auto replacement = std::make_shared<doubles::ListNotifier>();
  halvik.set_notifier(replacement);
  notifier->published.clear();
  halvik.update_profile(price_profile(2000));
  EXPECT_EQ(halvik.mode(), RunMode::APPROVAL);
  EXPECT_EQ(halvik.profile().minimum_average_price, 2000);
  // The queue entry was saved before the update, so the rebuilt approvals must still find it and
  // must publish the result to the replacement notifier.
  EXPECT_TRUE(halvik.approvals().reject("q").success);
  EXPECT_EQ(replacement->kinds(), Ids{"approval_result:q"});

  // Calls run_once directly because cycle would clear only the fixture's own notifier. The
  // replacement keeps its earlier entry, so the list below covers both steps.
  source->cards = {card("p", 1500)};
  const CycleReport report = halvik.run_once(at("2026-03-02T10:05:00"));
  EXPECT_EQ(report.rejection_count("maximum price 1500 is below 2000"), 1);
  EXPECT_EQ(replacement->kinds(), (Ids{"approval_result:q", "skipped:p"}));
  // The old notifier was cleared after the swap, so an empty list means that neither the rejection
  // nor the second cycle reached it.
  EXPECT_TRUE(notifier->published.empty());
}

}  // namespace
}  // namespace halvik::application
