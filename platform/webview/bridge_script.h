// The page side of the bridge, injected at document start into the top frame of every window.
#pragma once

#include <string>
#include <string_view>

namespace webview {

// The script for one window. `key` is carried by every call; `receiver` names the hidden
// function through which the native side delivers events and channel messages.
std::string bridge_script(std::string_view label, std::string_view key, std::string_view receiver);

}  // namespace webview
