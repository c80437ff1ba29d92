#pragma once
// What every start of an EasyTier program shares: the room's core, a node check's probe core
// and each CLI call run as root / administrator from the core folder.

#include <string>
#include <vector>

namespace tavrin {

// Inherited variables an EasyTier program never sees: each ET_* variable sets one of its options
// (another account may have put one in the environment the elevated program inherited), and
// RUST_LOG* changes what it logs. The program's own settings reach it through SpawnOptions'
// extraEnv, which is added after these are taken out.
inline std::vector<std::string> easyTierDroppedVariables() { return {"ET_", "RUST_LOG"}; }

}  // namespace tavrin
