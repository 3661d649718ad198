// The screen as a picture file, for any backend: the emulated PC's screen written as a PNG.
#pragma once

// Graphics mode as an indexed PNG whose palette is the DAC's, text mode drawn in the 16 PC
// colours. 0 on success, -1 on failure.
int Host_WriteScreenPng(const char *path);
