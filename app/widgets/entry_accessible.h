// Text controls that assistive technology may still ask about after they are gone.
#pragma once

namespace app {

// Every text and spin button built from now on answers a state query after its
// control was destroyed, as other controls do: "defunct". Once per process, after
// the toolkit is open and before the first text control exists.
void use_entry_accessibles();

}  // namespace app
