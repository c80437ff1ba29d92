#pragma once
// System functions looked up by name when they are first needed: the window host runs on systems
// where some of them do not exist yet (the newer DPI calls) and links none of the DLLs behind
// them, so a missing one is a value to check rather than a program that does not start.
// Included only by the Windows files of the window host.

#include <windows.h>

#include <string>

namespace tavrin {

// A DLL from the system folder only, never from the program's folder or the working folder,
// where a planted copy would run inside the program. Owns its reference to the module.
class SystemLibrary {
 public:
  explicit SystemLibrary(const wchar_t* name)
      : module_(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
  ~SystemLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // Sets `function` to the export of that name, or to null when the DLL or the export is missing.
  template <class Function>
  bool find(Function*& function, const char* name) const {
    function = module_ == nullptr
                   ? nullptr
                   : reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    return function != nullptr;
  }

 private:
  HMODULE module_;
};

// Finds a function the caller cannot do without; a missing one is added to `missing` (a list of
// names for one error text).
template <class Function>
void findRequired(const SystemLibrary& library, Function*& function, const char* name,
                  std::string& missing) {
  if (library.find(function, name)) return;
  if (!missing.empty()) missing += ", ";
  missing += name;
}

}  // namespace tavrin
