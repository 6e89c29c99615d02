#include "packages/manifest_file.h"
