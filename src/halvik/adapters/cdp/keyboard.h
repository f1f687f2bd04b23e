// Key names and characters turned into the key events a real keyboard would produce.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "halvik/support/json.h"

namespace halvik::cdp {

// Modifier bits as the protocol counts them.
enum Modifier : int { ALT_KEY = 1, CONTROL_KEY = 2, META_KEY = 4, SHIFT_KEY = 8 };

struct KeyDefinition {
  std::string key;   // KeyboardEvent.key: "a", "Enter", "Я"
  std::string code;  // KeyboardEvent.code: "KeyA", "Enter"; empty when no US key has it
  std::string text;  // the character it types, empty for keys that type none
  int key_code = 0;  // Windows virtual key code
  int location = 0;  // 1 left, 2 right (modifiers)
};

// The key that types one character: US keys for ASCII (with their codes), a code-less key
// carrying the character for anything else ("Я", "é", an emoji); "\n" is Enter.
KeyDefinition key_for_character(char32_t character);

// Input.dispatchKeyEvent parameters for pressing "keys" ("Enter", "Control+A", "я"):
// modifier downs, the key's down (rawKeyDown when it types nothing or a modifier other than
// Shift is held) and up, modifier ups. Throws ValueError for an unknown key name.
std::vector<json::Json> key_press_events(std::string_view keys);

// The events for typing one character (down with text, up).
std::vector<json::Json> key_type_events(char32_t character);

}  // namespace halvik::cdp
