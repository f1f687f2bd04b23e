// Removal of credentials and local identity details from text that reaches the activity
// feed, the activity history, the technical log or the copied diagnostics.
#pragma once

#include <string>
#include <string_view>

namespace halvik::activity {

// One line of text with bot tokens, e-mail addresses, the user's profile folder and the values
// of named secrets replaced by placeholders; line breaks become " ⏎ ". Applying it twice changes
// nothing. Invalid UTF-8 is read with U+FFFD in place of the damaged bytes.
std::string redact_sensitive_text(std::string_view value);

}  // namespace halvik::activity
