// The demo's marketplace stand-in under the tests' name.
#pragma once

#include "halvik/demo/marketplace_stand_in.h"

namespace halvik::testing {

using demo::MARKETPLACE_SESSION_COOKIE;
using MarketplaceSandbox = demo::MarketplaceStandIn;

// A fitting card (mathematics, 2000 ₽, the pupil Пётр) to post while a test runs; its order
// page (order 777) takes a response.
inline constexpr const char* ANSWERABLE_CARD = R"(<a class="card" href="/order/primary?o=777">
    <div class="subject">Математика</div>
    <div class="when">Только что</div>
    <div>Онлайн</div>
    <div>9 класс</div>
    <div>Подготовка к ОГЭ, вторая часть</div>
    <div class="price">2000 ₽ за 60 минут</div>
    <div>Анкету оставил ученик Пётр</div>
  </a>)";

}  // namespace halvik::testing
