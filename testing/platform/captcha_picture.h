// The fake platform's default captcha: a small real PNG drawn in code, so that the
// login card shows a picture as it does against the real platform.
#pragma once

#include <string>

namespace fake_platform {

// A 120 x 44 RGB PNG showing the digits "1234" (what the tests type) on a light
// ground, crossed by two thin lines.
std::string captchaPicture();

} // namespace fake_platform
