#include "app/Zaffrel.h"

int32 Zaffrel::run() { return 100001; }
