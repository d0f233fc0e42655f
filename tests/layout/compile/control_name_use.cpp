// Compiled by ctest twice: with a name from the layout table it compiles;
// with a misspelt one, or one of another kind, it must not.
#include "control_name.h"

constexpr telk::CONTROL_ROLE kUsed = CONTROL_NAME;

int main() { return static_cast<int>(kUsed.Index()) >= 0 ? 0 : 1; }
