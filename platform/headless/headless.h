// The headless backend: the emulated PC driven by a script, its screen written to files.
#pragma once

// Reads a script (see docs/headless-scripts.md). On a bad line prints "FILE:LINE: ..." on
// stderr and returns 2; a file that cannot be read also gives 2. 0 when loaded.
int Headless_LoadScript(const char *path);
int Headless_LoadScriptText(const char *text, const char *name);

// Lines left to run (for tests).
int Headless_ScriptLinesLeft();

// A real tick thread at the PIT's rate instead of the script's virtual ticks, for tests of
// concurrency. While it runs, waiting for a tick waits for the thread's next one.
void Headless_StartTickThread();
void Headless_StopTickThread();

// The current screen as the 80 x 25 text screen in 25 lines of UTF-8. 0 on success, -1 on
// failure.
int Headless_WriteTextScreen(const char *path);

// The sound the last request leaves playing (platform/sound.h), as a 16-bit mono PCM WAV file:
// its points with the loop unrolled to the request's total, at its rate rounded to whole hertz,
// the exact rate in the INFO list's comment ("rate 16726.5"). Nothing playing (no request yet, or
// a stop after the last) gives no points at rate 0. 0 on success, -1 on failure; written as
// Host_WriteWholeFile writes.
int Headless_WriteSound(const char *path);
