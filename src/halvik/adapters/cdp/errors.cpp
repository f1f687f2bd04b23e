/*
 * Builds a protocol failure's text as "method: message", keeping method and code separately
 * readable.
 */
#include "halvik/adapters/cdp/errors.h"

#include <utility>

namespace halvik::cdp {

// The base is initialised before the members, so the name is read before it is moved.
ProtocolError::ProtocolError(std::string method, long long code, const std::string& message)
    : NamedError(method + ": " + message), method_(std::move(method)), code_(code) {}

}  // namespace halvik::cdp
