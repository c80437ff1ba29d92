/*
 * Sizes the window for the DPI, caps it to the work area and centres it.
 */
#include "winhost/window_geometry.hpp"

#include <algorithm>

namespace tavrin {

WindowPlacement mainWindowPlacement(ScreenRect workArea, unsigned dpi) {
  const int areaWidth = workArea.right - workArea.left;
  const int areaHeight = workArea.bottom - workArea.top;
  // Multiplying before dividing keeps fractional scales: 120 DPI gives 1350, whereas 120 / 96
  // first would round down to 1.
  const int scaledWidth = static_cast<int>(dpi * 1080 / 96);
  const int scaledHeight = static_cast<int>(dpi * 700 / 96);
  const int width = std::min(areaWidth, scaledWidth);
  const int height = std::min(areaHeight, scaledHeight);
  return {
      .x = workArea.left + (areaWidth - width) / 2,
      .y = workArea.top + (areaHeight - height) / 2,
      .width = width,
      .height = height,
  };
}

}  // namespace tavrin
