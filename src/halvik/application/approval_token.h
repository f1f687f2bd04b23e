// The short name of a queued card, small enough for the data of a Telegram button (at most
// 64 bytes), so a press names its card without carrying it.
#pragma once

#include <string>
#include <string_view>

namespace halvik::application {

// The first 16 lowercase hexadecimal digits of the SHA-256 digest of the card's identifier
// (its UTF-8 bytes). The same card always gets the same token.
std::string approval_token(std::string_view candidate_id);

// A button's data: the prefix of its action, then the token.
inline constexpr std::string_view APPROVE_BUTTON_PREFIX = "approve:";
inline constexpr std::string_view REJECT_BUTTON_PREFIX = "reject:";

}  // namespace halvik::application
