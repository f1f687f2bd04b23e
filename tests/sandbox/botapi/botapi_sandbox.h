// The Bot API stand-in as the tests use it: a request it cannot read fails the running test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "halvik/demo/bot_api_stand_in.h"

namespace halvik::testing {

using demo::BotApiCall;
using demo::BotApiPart;
using demo::BotApiReply;
using demo::BotApiTransport;

class BotApiSandbox : public demo::BotApiStandIn {
 public:
  explicit BotApiSandbox(BotApiTransport transport = BotApiTransport::HTTP)
      : BotApiStandIn(transport, [](const std::string& problem) { ADD_FAILURE() << problem; }) {}
};

}  // namespace halvik::testing
