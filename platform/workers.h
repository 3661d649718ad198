// Worker processes for batch runs: the program keeps its state in globals, so work is shared
// out to copies of the process, not to threads.
#pragma once

// Starts `count` workers. Returns the worker's number (0 to count - 1) in each worker, which
// must end with Workers_Exit; -1 in the starting process, or -2 when none could be started.
int Workers_Start(int count);

// In a worker: ends it with its status.
[[noreturn]] void Workers_Exit(int status);

// In the starting process: waits up to `milliseconds` for one worker to end; 1 when one ended
// (*failed set when it ended with a non-zero status or a signal), 0 when none is left, -1 when
// the time passed.
int Workers_WaitOne(int milliseconds, int *failed);

// A count of finished items shared by all workers: a worker adds one, the starter reads it.
void Workers_ItemDone();
int Workers_ItemsDone();

// Whether the stream is a terminal (for tables and progress lines).
int Workers_IsTerminal(int fd);

// The number of processors to use by default.
int Workers_Processors();
