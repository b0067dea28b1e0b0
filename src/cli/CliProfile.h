#pragma once

// slatehub-cli's profile and inventory commands: profiles in the library, and the chosen
// tablets' inventories against them.

#include "cli/CliOptions.h"

class TCliSignals;
class TEngine;

// profile list|show|create|delete|check|apply.
int RunProfile(TEngine &engine, const TCliOptions &options, TCliSignals &interrupts);
// inventory [--csv FILE] [--json].
int RunInventory(TEngine &engine, const TCliOptions &options, TCliSignals &interrupts);
