// The window backend's sound device, which its main thread opens and closes.
#pragma once

// Opens the device when a sound waits for it and closes it once nothing sounds, so that no audio
// thread runs while the program is silent. Called by the main thread at every turn of its loop.
void WinSound_Poll();

// Closes the device and forgets any sound, at the end of the run.
void WinSound_Close();
