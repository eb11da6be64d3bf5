#include "engine/state.h"

namespace veloran {

bool busy = false;
bool firstCheck = true;
const int64_t tileLevel = 8;
bool online = true;

} // namespace veloran
