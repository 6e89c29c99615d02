#include "packages/manifest.h"
