// Stand-in for the cooperative thread's yield point until the platform's own
// definition is in this branch; weak, so the real one wins once linked.
#include "platform/CooperativeThread.h"

namespace platform {
__attribute__((weak)) void yieldPoint() {}
}  // namespace platform
