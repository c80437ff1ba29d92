#pragma once
// WebView2 without its SDK: interface methods called through the method table at their slot
// numbers, and the completion handler objects the runtime calls back. Included only by the
// window host's Windows files.

#include <windows.h>

#include <cstddef>

namespace tavrin {

// An interface pointer points at its method table; every method takes the interface first.
template <class Returned = HRESULT, class... Args>
Returned callSlot(void* object, std::size_t slot, Args... args) {
  using Method = Returned(STDMETHODCALLTYPE*)(void*, Args...);
  void* const* methods = *static_cast<void* const* const*>(object);
  return reinterpret_cast<Method>(methods[slot])(object, args...);
}

// Slots count the methods in the order the interface declares them, after IUnknown's three.
// ICoreWebView2Controller: get_/put_IsVisible 3-4, get_/put_Bounds 5-6, get_/put_ZoomFactor 7-8,
// add_/remove_ZoomFactorChanged 9-10, SetBoundsAndZoomFactor 11, MoveFocus 12,
// add_/remove_MoveFocusRequested 13-14, add_/remove_GotFocus 15-16, add_/remove_LostFocus 17-18,
// add_/remove_AcceleratorKeyPressed 19-20, get_/put_ParentWindow 21-22,
// NotifyParentWindowPositionChanged 23, Close 24, get_CoreWebView2 25.
namespace webviewSlot {
constexpr std::size_t addRef = 1;
constexpr std::size_t release = 2;
constexpr std::size_t createController = 3;  // ICoreWebView2Environment
constexpr std::size_t putIsVisible = 4;      // ICoreWebView2Controller
constexpr std::size_t putBounds = 6;
constexpr std::size_t moveFocus = 12;
constexpr std::size_t notifyParentWindowPositionChanged = 23;
constexpr std::size_t close = 24;
constexpr std::size_t getCoreWebView2 = 25;
constexpr std::size_t navigate = 5;  // ICoreWebView2
}  // namespace webviewSlot

constexpr int programmaticFocus = 0;

// One reference to an interface, released with the holder.
class ComReference {
 public:
  ComReference() = default;
  ComReference(const ComReference&) = delete;
  ComReference& operator=(const ComReference&) = delete;
  ~ComReference() { reset(); }

  void adopt(void* object) {
    reset();
    object_ = object;
  }
  void reset() {
    if (object_ != nullptr) callSlot<ULONG>(object_, webviewSlot::release);
    object_ = nullptr;
  }
  [[nodiscard]] void* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  void* object_ = nullptr;
};

// The completion handlers the runtime calls back: an object is a pointer to its four-slot
// method table. They live as long as the process, so AddRef and Release count nothing.
struct CompletionHandler;
struct CompletionHandlerMethods {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(CompletionHandler*, const IID*, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(CompletionHandler*);
  ULONG(STDMETHODCALLTYPE* Release)(CompletionHandler*);
  HRESULT(STDMETHODCALLTYPE* Invoke)(CompletionHandler*, HRESULT, void*);
};
struct CompletionHandler {
  const CompletionHandlerMethods* methods;
};

inline HRESULT STDMETHODCALLTYPE handlerQueryInterface(CompletionHandler* self, const IID*, void** out) {
  *out = self;
  return S_OK;
}
inline ULONG STDMETHODCALLTYPE handlerAddRef(CompletionHandler*) { return 1; }
inline ULONG STDMETHODCALLTYPE handlerRelease(CompletionHandler*) { return 1; }

}  // namespace tavrin
