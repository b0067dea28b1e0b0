#pragma once

#include "common/TavFunction.h"

// Inside common only: the copy reads the handler the program installed, under the same lock
// as the other operator handlers.
TCopyProgressHandler CurrentCopyProgressHandler();
