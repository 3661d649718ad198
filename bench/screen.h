// What the benchmarks share: the graphics screen that the analysis draws on.
#pragma once

// Powers the emulated PC on, turns near pointers on, sets the graphics mode and a stand-in text
// font; ends the process when the mode cannot be set.
void Bench_StartScreen();
