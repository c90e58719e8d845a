#include "analysis/TileLayout.h"
