// For the systems' signal handlers: the file that setFileToRemoveOnSignal named, or nullptr.
// Safe to call from a handler.
#pragma once

const char* fileToRemoveOnSignal();
