#include "packages/identifier.h"
