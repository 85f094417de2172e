#pragma once
// Key presses through Input.dispatchKeyEvent: rawKeyDown then keyUp with the same
// fields, and no "text", so no key types a character.
#include "cdp/page_session.h"

namespace crawler_cdp::cdp {

struct KeySpec {
  const char* key;
  const char* code;
  int virtual_key;
  int modifiers;  // 0: no "modifiers" field
};

inline constexpr KeySpec KEY_SELECT_ALL{"a", "KeyA", 65, 2};
inline constexpr KeySpec KEY_DELETE{"Delete", "Delete", 46, 0};
inline constexpr KeySpec KEY_ENTER{"Enter", "Enter", 13, 0};
inline constexpr KeySpec KEY_TAB{"Tab", "Tab", 9, 0};
inline constexpr KeySpec KEY_ARROW_DOWN{"ArrowDown", "ArrowDown", 40, 0};
inline constexpr KeySpec KEY_ESCAPE{"Escape", "Escape", 27, 0};

inline void press_key(PageSession& session, const KeySpec& k) {
  for (const char* type : {"rawKeyDown", "keyUp"}) {
    Json params{{"type", type},
                {"key", k.key},
                {"code", k.code},
                {"windowsVirtualKeyCode", k.virtual_key},
                {"nativeVirtualKeyCode", k.virtual_key}};
    if (k.modifiers != 0) params["modifiers"] = k.modifiers;
    session.call("Input.dispatchKeyEvent", params);
  }
}

}  // namespace crawler_cdp::cdp
