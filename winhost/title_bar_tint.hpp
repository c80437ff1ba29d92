#pragma once
// The browser application window's title bar in the page's colours: for a while after the
// browser starts, every window that shows our page gets the page's dark caption.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace tavrin {

// A top-level window as the tint task sees it; the handle is the system's, as a number.
using WindowId = std::uintptr_t;

// Visible, of the Chromium top-level window class, titled with the page's title (which starts
// with the product name). Ordinary browser windows and other sites' app windows never match.
[[nodiscard]] bool isAppWindow(bool visible, std::string_view className, std::string_view title);

struct WindowAttribute {
  std::uint32_t id;     // DWMWA_*
  std::uint32_t value;  // 4 bytes, a flag or a COLORREF (0x00BBGGRR)
  bool operator==(const WindowAttribute&) const = default;
};

// Dark mode first, so that systems without caption colours still get a dark title bar; then the
// caption and border in the page background (#12101F) and the caption text in its muted grey
// (#8E8AA8).
inline constexpr std::array<WindowAttribute, 4> titleBarTint{{
    {20, 1},            // DWMWA_USE_IMMERSIVE_DARK_MODE
    {35, 0x001F1012},   // DWMWA_CAPTION_COLOR
    {34, 0x001F1012},   // DWMWA_BORDER_COLOR
    {36, 0x00A88A8E},   // DWMWA_TEXT_COLOR
}};

struct TintTimings {
  int passes = 30;                         // with the pause: about 15 s after the start
  std::chrono::milliseconds pause{500};
};

struct TintSteps {
  std::function<std::vector<WindowId>()> findAppWindows;
  std::function<void(WindowId, WindowAttribute)> setAttribute;  // result ignored
};

// Runs the passes: each finds the app windows, tints each of them and pauses. A window that
// shows up meanwhile is tinted from the next pass on. Ends early on a stop request.
void tintTitleBars(const TintSteps& steps, const TintTimings& timings, std::stop_token stop);

}  // namespace tavrin
