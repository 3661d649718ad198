// What a backend provides to the emulated PC and the program: the entry point, waiting, and the
// way the machine is shown. Exactly one backend is linked into each executable.
#pragma once

// The program's own entry, called by the backend's main with argv[0] the full path of the
// executable, as DOS hands it over.
int ProgramMain(int argc, char **argv);

// Where a click leaves the graphics screen (the sample screen's Back): the window backend clicks
// there when its window is closed.
void ProgramLeavePoint(int *x, int *y);

// The program reads a key and the keyboard buffer is empty: return once a key may be there.
void Host_WaitForKey();

// The program halts until the next timer tick: return once a tick has been delivered.
void Host_WaitForTick();
