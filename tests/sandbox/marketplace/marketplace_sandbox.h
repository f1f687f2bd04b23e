// The demo's marketplace stand-in under the tests' name.
#pragma once

#include "halvik/demo/marketplace_stand_in.h"

namespace halvik::testing {

using demo::MARKETPLACE_SESSION_COOKIE;
using MarketplaceSandbox = demo::MarketplaceStandIn;

}  // namespace halvik::testing
