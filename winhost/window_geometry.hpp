#pragma once
// Where the program's own window opens: 1080 x 700 at 96 DPI, scaled with the system DPI, never
// larger than the work area, centred in it.

namespace tavrin {

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowPlacement&) const = default;
};

[[nodiscard]] WindowPlacement mainWindowPlacement(ScreenRect workArea, unsigned dpi);

}  // namespace tavrin
