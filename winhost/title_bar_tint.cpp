/*
 * Recognises the app's browser windows and repeatedly applies the tint to them until the passes
 * run out or a stop is requested.
 */
#include "winhost/title_bar_tint.hpp"

#include "sys/task_group.hpp"

namespace tavrin {

bool isAppWindow(bool visible, std::string_view className, std::string_view title) {
  return visible && className == "Chrome_WidgetWin_1" && title.starts_with("Tavrin");
}

void tintTitleBars(const TintSteps& steps, const TintTimings& timings, std::stop_token stop) {
  for (int pass = 0; pass < timings.passes; ++pass) {
    for (WindowId window : steps.findAppWindows()) {
      for (const WindowAttribute& attribute : titleBarTint) steps.setAttribute(window, attribute);
    }
    // The pause also follows the last pass, so 30 passes of 500 ms take about 15 s.
    if (!sleepFor(timings.pause, stop)) return;
  }
}

}  // namespace tavrin
