#include "packages/dependency.h"
