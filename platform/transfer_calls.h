// One system call's worth of transfer, each system's own (posix/, windows/), under the loops
// of file_io.cpp that every caller uses: the bytes moved, or -1 with error set.
#pragma once

#include <cstddef>
#include <cstdint>

int64_t readOnce(int descriptor, uint8_t* dest, size_t count, int& error);
int64_t writeOnce(int descriptor, const uint8_t* bytes, size_t count, int& error);
int64_t readOnceAt(int descriptor, int64_t position, uint8_t* dest, size_t count, int& error);
int64_t writeOnceAt(int descriptor, int64_t position, const uint8_t* bytes, size_t count,
                    int& error);
