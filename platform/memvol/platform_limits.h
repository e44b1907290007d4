// The in-memory test volume is a DOS volume: the program's logic runs over it with DOS's own
// types, sizes and path conventions, as it runs in QUIB.COM.
#pragma once

#include "platform/dos/platform_limits.h"
