// The response flow on the sandbox's order pages in a real headless Chromium. The pages
// report every click (trusted or not), the field values and what was sent.
#include "halvik/adapters/profi/profi_action_gateway.h"

#include <gtest/gtest.h>

#include <memory>

#include "halvik/support/text.h"
#include "profi_fixture.h"

namespace halvik::profi {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::DataFolder;
using testing::sandbox;
using testing::sandbox_settings;

const domain::Evaluation EVALUATION(true, 80.0);
const std::string MESSAGE =
    "Здравствуйте, Мария! Готов помочь с геометрией, первое занятие — пробное.";

domain::Candidate card_for(std::string url) {
  return domain::Candidate({.candidate_id = "c1",
                            .title = "Математика",
                            .description = "",
                            .url = std::move(url),
                            .price = domain::PriceRange(1500, 1500)});
}

// Records of one order page, by kind.
std::vector<json::Json> records_of(int order, std::string_view kind) {
  std::vector<json::Json> out;
  for (const auto& r : sandbox().records(kind)) {
    if (r.value("order", "") == std::to_string(order)) out.push_back(r);
  }
  return out;
}

std::vector<std::string> clicked(int order) {
  std::vector<std::string> out;
  for (const auto& r : records_of(order, "click")) {
    EXPECT_TRUE(r.value("trusted", false)) << r.dump();
    EXPECT_FALSE(r.value("flipping", true)) << "clicked while the page was still changing";
    out.push_back(r.value("target", ""));
  }
  return out;
}

class ProfiActionGatewayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = std::make_unique<DataFolder>();
    const fs::path session = data_->write_plain_session("import.json");
    source_ = std::make_unique<ProfiBrowserSource>(sandbox_settings(), data_->session(), session,
                                                   false, data_->screenshots(), data_->protection,
                                                   std::make_shared<const testing::FixedClock>());
    source_->start();
  }
  static void TearDownTestSuite() {
    source_.reset();
    data_.reset();
  }

  // A new order number per call, so the records of one case never mix with another's.
  static int next_order() {
    static int order = 500;
    return ++order;
  }

  static std::unique_ptr<DataFolder> data_;
  static std::unique_ptr<ProfiBrowserSource> source_;
};

std::unique_ptr<DataFolder> ProfiActionGatewayTest::data_;
std::unique_ptr<ProfiBrowserSource> ProfiActionGatewayTest::source_;

void expect_picture(const domain::ActionResult& result, std::string_view prefix) {
  const fs::path picture = result.screenshot_path;
  // Named by the source's clock, the status and three random bytes.
  const std::string name = picture.filename().string();
  const std::string start = "20310504_090307_" + std::string(prefix) + "_";
  EXPECT_TRUE(name.starts_with(start) && name.size() == start.size() + 6 + 4) << picture;
  EXPECT_EQ(testing::png_file_size(picture), (std::pair{1440, 900}));
}

TEST_F(ProfiActionGatewayTest, FailuresInsideThePageComeBackAsResultsWithAPicture) {
  const ProfiActionTimeouts production;
  const ProfiActionTimeouts short_waits{milliseconds(1500), milliseconds(1500)};
  struct Case {
    const char* scenario;
    bool send;
    const char* status;
    const char* details;
    ProfiActionTimeouts timeouts;
  };
  const Case cases[] = {
      // Only "Откликнуться", no tariff choice: given up once the page held still for ~3 s.
      {"paid", false, "skipped", "Доступен только платный отклик", production},
      {"grey", false, "skipped", "Комиссия недоступна: серый текст", production},
      {"no-continue", false, "skipped", "Кнопка «Продолжить» не найдена", production},
      {"no-tariff", false, "skipped", "Не найден блок с тарифом «Комиссия»", production},
      {"commission-off", false, "skipped", "Доступен только платный отклик", production},
      {"covered", false, "skipped", "Не удалось нажать «Продолжить» в блоке комиссии", production},
      {"blank", false, "skipped", "Страница заказа не загрузилась за 30 секунд", short_waits},
      {"stuck", false, "failed", "Форма сообщения не загрузилась за 20 секунд", short_waits},
      {"no-send", true, "failed", "Кнопка «Отправить сообщение» не найдена", production},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const int order = next_order();
    ProfiActionGateway gateway(*source_, data_->screenshots(), c.timeouts);
    const domain::Candidate card = card_for(sandbox().order_url(c.scenario, order));
    const domain::ActionResult result = c.send ? gateway.respond(card, EVALUATION, MESSAGE)
                                               : gateway.prepare(card, EVALUATION, MESSAGE);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.details, std::string(c.details) + "; скриншот: " + result.screenshot_path);
    EXPECT_EQ(result.message_text, "");
    expect_picture(result, c.status);
    // Never paid, never sent.
    for (const std::string& target : clicked(order)) EXPECT_NE(target, "paid");
    EXPECT_TRUE(records_of(order, "sent").empty());
  }
}

TEST_F(ProfiActionGatewayTest, PrepareLeavesTheFilledFormWithoutTheProposedPrice) {
  struct Case {
    const char* scenario;
    const char* price_note;
    json::Json inputs;  // the form's other fields afterwards
  };
  const Case cases[] = {
      // 2500 is the proposed price even without a label; a discount of 25 is not.
      {"primary", "цена очищена после скриншота", {{"price", ""}, {"discount", "25"}}},
      // The page flips between paid-only and the tariff choice before settling.
      {"flip", "цена очищена после скриншота", {{"price", ""}, {"discount", "25"}}},
      // A colour notation without an rgb triple counts as dark text.
      {"oklch", "цена очищена после скриншота", {{"price", ""}, {"discount", "25"}}},
      {"labelled", "цена очищена после скриншота", {{"duration", "60 мин"}, {"price", ""}}},
      {"no-price", "поле цены не найдено", json::Json::object()},
      // The editor refuses inserted text: the message is typed key by key.
      {"typed", "цена очищена после скриншота", {{"price", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const int order = next_order();
    fs::remove(data_->session());
    ProfiActionGateway gateway(*source_, data_->screenshots());
    const domain::ActionResult result =
        gateway.prepare(card_for(sandbox().order_url(c.scenario, order)), EVALUATION, MESSAGE);

    EXPECT_TRUE(result.success) << result.details;
    EXPECT_EQ(result.status, "prepared");
    EXPECT_EQ(result.details, std::string("Сообщение вставлено; ") + c.price_note +
                                  "; скриншот: " + result.screenshot_path);
    EXPECT_EQ(result.message_text, MESSAGE);
    expect_picture(result, "message_filled");
    EXPECT_EQ(clicked(order), (std::vector<std::string>{"commission", "continue"}));

    auto fields = sandbox().wait_for_record("fields");
    ASSERT_TRUE(fields);
    const auto last = records_of(order, "fields");
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back()["message"], MESSAGE);
    EXPECT_EQ(last.back()["inputs"], c.inputs);
    if (std::string_view(c.scenario) == "typed") {
      EXPECT_EQ(records_of(order, "keys").back()["count"], text::length(MESSAGE));
    }
    // The form stays open and filled in the tab; nothing was sent; the session was saved.
    EXPECT_EQ(source_->page().evaluate("document.querySelector('textarea').value"), MESSAGE);
    EXPECT_TRUE(records_of(order, "sent").empty());
    EXPECT_TRUE(fs::exists(data_->session()));
  }
}

TEST_F(ProfiActionGatewayTest, RespondSendsTheFilledForm) {
  const int order = next_order();
  fs::remove(data_->session());
  ProfiActionGateway gateway(*source_, data_->screenshots());
  const domain::ActionResult result =
      gateway.respond(card_for(sandbox().order_url("primary", order)), EVALUATION, MESSAGE);

  EXPECT_TRUE(result.success) << result.details;
  EXPECT_EQ(result.status, "sent");
  EXPECT_EQ(result.details, "Сообщение вставлено; цена очищена после скриншота; скриншот: " +
                                result.screenshot_path);
  EXPECT_EQ(result.message_text, MESSAGE);
  expect_picture(result, "message_filled");
  EXPECT_EQ(clicked(order), (std::vector<std::string>{"commission", "continue"}));
  const auto sent = records_of(order, "sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["text"], MESSAGE);
  EXPECT_TRUE(sent[0].value("trusted", false));
  EXPECT_TRUE(fs::exists(data_->session()));
}

TEST_F(ProfiActionGatewayTest, RefusalsOutsideTheResponseForm) {
  ProfiActionGateway gateway(*source_, data_->screenshots());
  // Nothing to open or nothing to say: no page is touched, no picture.
  const domain::ActionResult no_link = gateway.prepare(card_for("  "), EVALUATION, MESSAGE);
  EXPECT_EQ(no_link,
            domain::ActionResult(false, "failed", "У карточки не найдена ссылка на заказ"));
  const domain::ActionResult no_text =
      gateway.respond(card_for(sandbox().order_url("primary", next_order())), EVALUATION, " \n ");
  EXPECT_EQ(no_text, domain::ActionResult(false, "failed", "Шаблон сообщения пуст"));

  // A browser error becomes a failure naming the error, with a picture of the error page.
  const std::string nowhere = "http://127.0.0.1:1/order/primary?o=1";
  const domain::ActionResult broken = gateway.prepare(card_for(nowhere), EVALUATION, MESSAGE);
  EXPECT_FALSE(broken.success);
  EXPECT_EQ(broken.status, "failed");
  EXPECT_TRUE(broken.details.starts_with("NavigationError: ")) << broken.details;
  EXPECT_TRUE(broken.details.ends_with("; скриншот: " + broken.screenshot_path));
  expect_picture(broken, "failed");

  // A source that was never started is the one failure that leaves the gateway.
  DataFolder other;
  ProfiBrowserSource idle(sandbox_settings(), other.session(), std::nullopt, false, std::nullopt,
                          other.protection);
  ProfiActionGateway idle_gateway(idle, other.screenshots());
  EXPECT_THROW(idle_gateway.prepare(card_for(nowhere), EVALUATION, MESSAGE), std::runtime_error);
}

}  // namespace
}  // namespace halvik::profi
