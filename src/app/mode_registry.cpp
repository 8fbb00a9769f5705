// Where each area hands its command-line mode to the process entry. One line
// per area; the dispatch itself never changes.
#include "app/modes.h"

namespace brisken {

void register_modes(ModeTable& modes) {
    (void)modes;
}

}  // namespace brisken
