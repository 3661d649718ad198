// Running the MOD and S3M readers on arbitrary bytes as bank.cpp runs them, with the checks every
// entry's load must pass.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens the file with the reader of `kind` (File_MOD or File_S3M), loads every entry, checks what
// each load left and releases it. Aborts when a check fails.
void CheckModuleLoad(int kind, const char *fileName, size_t fileSize);

// Writes the bytes to this process's scratch file and checks them as CheckModuleLoad does.
void FuzzModule(int kind, const uint8_t *data, size_t size);
