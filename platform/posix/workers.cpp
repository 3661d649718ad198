// Worker processes for batch runs, on POSIX fork.
#include "platform/workers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

static std::atomic<int> *Workers_Done; // in memory shared with the workers

int Workers_Start(int count) {
    if (Workers_Done == nullptr) {
        void *shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            return -2;
        }
        Workers_Done = new (shared) std::atomic<int>(0);
    }
    fflush(stdout);
    fflush(stderr);
    int started = 0;
    for (int i = 0; i < count; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            return i;
        }
        if (pid > 0) {
            started++;
        }
    }
    return started > 0 ? -1 : -2;
}

void Workers_Exit(int status) {
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

int Workers_WaitOne(int milliseconds, int *failed) {
    for (int waited = 0;; waited += 10) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid < 0) {
            return 0;
        }
        if (pid > 0) {
            *failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            return 1;
        }
        if (waited >= milliseconds) {
            return -1;
        }
        usleep(10000);
    }
}

void Workers_ItemDone() {
    if (Workers_Done != nullptr) {
        Workers_Done->fetch_add(1);
    }
}

int Workers_ItemsDone() { return Workers_Done != nullptr ? Workers_Done->load() : 0; }

int Workers_IsTerminal(int fd) { return isatty(fd); }

int Workers_Processors() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}
