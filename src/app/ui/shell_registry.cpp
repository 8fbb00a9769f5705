// Where each area hands its frame steps and drawings to the window shell. One
// line per area, as in mode_registry.cpp.
#include "app/ui/shell_parts.h"

namespace brisken {

void register_shell_parts(ShellParts& parts) { (void)parts; }

}  // namespace brisken
