// Worker processes for batch runs: the program keeps its state in globals, so work is shared
// out to copies of the process, not to threads.
#pragma once

// Starts up to `count` workers. Returns the worker's number (0 to Workers_Started() - 1) in each
// worker, which must end with Workers_Exit; -1 in the starting process when at least one started
// (Workers_Started() says how many), or -2 when none could be started. A worker ends when the
// thread that started it ends, even by SIGKILL, and runs with the default dispositions of the
// signals that Workers_CatchInterrupts catches.
int Workers_Start(int count);

// In the starting process: how many workers the last Workers_Start started.
int Workers_Started();

// In a worker: ends it with its status.
[[noreturn]] void Workers_Exit(int status);

// In the starting process: waits up to `milliseconds` for one worker to end; 1 when one ended
// (*failed set when it ended with a non-zero status or a signal), 0 when none is left, -1 when
// the time passed, -2 when an interrupt came (Workers_Interrupted), seen within 1 ms of it. A
// worker has ended once it calls Workers_Exit: its process may still be going away, and is
// reaped by a later wait, start or Workers_Stop.
int Workers_WaitOne(int milliseconds, int *failed);

// In the starting process: the number of the worker whose end the last Workers_WaitOne that
// returned 1 reported, or -1 when it was a worker of an earlier start (or none was reported
// since the last start).
int Workers_LastEnded();

// In the starting process: sends SIGTERM to every worker still running and waits until each has
// ended, so none is left. A worker holding the signal back ends when it lets it go.
void Workers_Stop();

// Catches SIGINT, SIGTERM and SIGHUP in the calling process: they only mark it interrupted, so
// that it can stop the workers and report. A signal that was ignored stays ignored.
void Workers_CatchInterrupts();

// The number of the first caught signal, 0 while none came.
int Workers_Interrupted();

// A queue of items shared by the starter and all its workers: the next item, 0 to count - 1,
// each handed out once in all processes, or -1 when all are taken. Without workers it is the
// process's own. Workers_ResetItems starts a new queue and a new count of finished items; call it
// before starting the workers that share it.
int Workers_NextItem(int count);
void Workers_ResetItems();

// A count of finished items shared by all workers: a worker adds one, the starter reads it.
void Workers_ItemDone();
int Workers_ItemsDone();

// Whether the stream is a terminal (for tables and progress lines).
int Workers_IsTerminal(int fd);
// The columns of the terminal on the stream: $COLUMNS when it is a number, else what the
// terminal says; 80 when neither tells.
int Workers_TerminalWidth(int fd);

// The number of processors to use by default.
int Workers_Processors();

// The number of workers to start when `wanted` are asked for: at most the processors, and at
// most (open-file limit - 16) / 4, keeping 16 descriptors for the starter and 4 for each worker
// (its output and a pipe, with room); at least 1.
int Workers_Limit(int wanted);

// For tests: the number of forks that succeed before the next ones fail, -1 for no limit.
extern int Workers_ForksAllowed;
