// For the systems' createPendingOutput: an output file under a name of its own beside path,
// numbered as makeNumbered numbers names, with output.tag; removed by an ending signal.
#pragma once

#include "platform/file_system.h"

int createNamedPendingOutput(const char* path, PendingOutput& output);
