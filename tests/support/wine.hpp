#pragma once
// Whether the tests run under Wine rather than on Windows itself. Wine's system libraries differ
// from Windows' in a few places that a test has to know about (each use says which).

namespace tavrin::test {

[[nodiscard]] bool runningUnderWine();

}  // namespace tavrin::test
