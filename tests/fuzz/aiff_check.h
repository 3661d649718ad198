// Running the AIFF reader on a file, with the checks every AIFF load must pass.
#pragma once

#include <cstddef>

// Loads the file with LoadAIFF as InstrumentWide says, checks the instrument, the sound's
// information and the patch source it left, and that the file is as it was, then releases it.
// Aborts when a check fails.
void CheckAiffLoad(const char *fileName, size_t fileSize);
