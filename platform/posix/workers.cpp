// Worker processes for batch runs, on POSIX fork.
#include "platform/workers.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

int Workers_ForksAllowed = -1;

// Workers whose end the starter sees from their mark, before their process is gone.
static const int Workers_Marked = 1024;

// In memory shared with the workers, so that every process sees one queue.
struct Workers_Queue {
    std::atomic<int> next; // the next item to hand out
    std::atomic<int> done; // items finished
    // Set by worker w as it leaves: its start's number times 4, plus 1 for status 0 or 2 for
    // any other. The teardown of a large process takes milliseconds, and the starter need not
    // wait for it: all the worker's output is written when it sets its mark.
    std::atomic<int> leaving[Workers_Marked];
};

struct Workers_Entry {
    pid_t pid;  // 0 once reaped
    int number; // in its start; its mark is in leaving[number] when below Workers_Marked
    int mark;   // its start's number times 4
    bool seen;  // its end was reported from its mark
};

static struct {
    Workers_Queue *queue;
    Workers_Queue local;    // when no shared memory could be had
    Workers_Entry *entries; // the workers not yet reaped
    int count;              // entries
    int started;            // by the last start
    int starts;             // starts so far, telling one start's marks from another's
    int number;             // in a worker: its number in its start
    int lastEnded;          // Workers_LastEnded
} Workers;

static const int Workers_Signals[] = {SIGINT, SIGTERM, SIGHUP};

static struct {
    volatile sig_atomic_t caught;
    struct sigaction before[3]; // the dispositions before Workers_CatchInterrupts
    bool catching;
} Interrupt;

static Workers_Queue *Workers_TheQueue() {
    if (Workers.queue == nullptr) {
        void *shared = mmap(nullptr, sizeof(Workers_Queue), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            return &Workers.local;
        }
        Workers.queue = new (shared) Workers_Queue;
        Workers.queue->next = 0;
        Workers.queue->done = 0;
    }
    return Workers.queue;
}

// In a new worker: it dies with its starter, has none of its own, and lets signals end it.
static void Workers_BecomeWorker(pid_t starter) {
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != starter) { // the starter died before the line above
        _exit(1);
    }
    free(Workers.entries);
    Workers.entries = nullptr;
    Workers.count = Workers.started = 0;
    if (Interrupt.catching) {
        for (int i = 0; i < 3; i++) {
            sigaction(Workers_Signals[i], &Interrupt.before[i], nullptr);
        }
        Interrupt.catching = false;
    }
    struct sigaction ending = {};
    ending.sa_handler = SIG_DFL; // Workers_Stop relies on it, even under an ignoring parent
    sigemptyset(&ending.sa_mask);
    sigaction(SIGTERM, &ending, nullptr);
    Interrupt.caught = 0;
}

int Workers_Start(int count) {
    if (Workers_TheQueue() == &Workers.local || count < 1) {
        return -2;
    }
    // Workers of earlier starts not yet reaped stay in the table.
    int kept = 0;
    for (int i = 0; i < Workers.count; i++) {
        if (Workers.entries[i].pid != 0) {
            Workers.entries[kept++] = Workers.entries[i];
        }
    }
    Workers.count = kept;
    Workers.started = 0;
    Workers.lastEnded = -1;
    Workers_Entry *entries = static_cast<Workers_Entry *>(
        realloc(Workers.entries, sizeof(Workers_Entry) * size_t(kept + count)));
    if (entries == nullptr) {
        return -2;
    }
    Workers.entries = entries;
    int start = Workers.starts++ & 0xFFFFF;
    for (int i = 0; i < count && i < Workers_Marked; i++) {
        Workers.queue->leaving[i] = 0;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t starter = getpid();
    for (int i = 0; i < count; i++) {
        if (Workers_ForksAllowed >= 0 && i >= Workers_ForksAllowed) {
            break;
        }
        pid_t pid = fork();
        if (pid == 0) {
            Workers_BecomeWorker(starter);
            Workers.number = i;
            Workers.starts = start; // the only start this worker knows
            return i;
        }
        if (pid < 0) {
            break; // the ones started share the work
        }
        Workers.entries[Workers.count++] = {pid, i, start * 4, false};
        Workers.started++;
    }
    return Workers.started > 0 ? -1 : -2;
}

int Workers_Started() { return Workers.started; }

int Workers_LastEnded() { return Workers.lastEnded; }

void Workers_Exit(int status) {
    fflush(stdout);
    fflush(stderr);
    if (Workers.queue != nullptr && Workers.number < Workers_Marked) {
        Workers.queue->leaving[Workers.number] = Workers.starts * 4 + (status == 0 ? 1 : 2);
    }
    _exit(status);
}

// Keeps the number of a worker whose end is reported, when it is of the last start.
static void Workers_Ended(const Workers_Entry *entry) {
    bool last = entry->mark == ((Workers.starts - 1) & 0xFFFFF) * 4;
    Workers.lastEnded = last ? entry->number : -1;
}

// Reaps one ended worker without waiting; 1 when one was, 0 when none has ended, -1 when none is
// left running. A worker that has set its mark counts as ended; its process is reaped later.
static int Workers_ReapOne(int *failed) {
    int running = 0;
    for (int i = 0; i < Workers.count; i++) {
        Workers_Entry *entry = &Workers.entries[i];
        if (entry->pid == 0) {
            continue;
        }
        int status = 0;
        pid_t pid = waitpid(entry->pid, &status, WNOHANG);
        if (pid == 0 || (pid < 0 && errno == EINTR)) {
            if (entry->seen) {
                continue;
            }
            // A later start's worker of the same number may have taken the slot: the start's
            // number tells, and this one is then reaped as it ends.
            int mark =
                entry->number < Workers_Marked ? Workers.queue->leaving[entry->number].load() : 0;
            if (mark - mark % 4 == entry->mark && mark % 4 != 0) {
                entry->seen = true;
                *failed = mark % 4 != 1;
                Workers_Ended(entry);
                return 1;
            }
            running++;
            continue;
        }
        entry->pid = 0;
        if (entry->seen) {
            continue; // its end was reported from its mark
        }
        *failed = pid < 0 || !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        Workers_Ended(entry);
        return 1;
    }
    return running > 0 ? 0 : -1;
}

int Workers_WaitOne(int milliseconds, int *failed) {
    // Checked every quarter of a millisecond, so that the end of the last worker is seen at once.
    for (int waited = 0;; waited++) {
        if (Interrupt.caught != 0) {
            return -2;
        }
        int reaped = Workers_ReapOne(failed);
        if (reaped != 0) {
            return reaped > 0 ? 1 : 0;
        }
        if (waited >= 4 * milliseconds) {
            return -1;
        }
        usleep(250); // a caught signal cuts it short
    }
}

void Workers_Stop() {
    for (int i = 0; i < Workers.count; i++) {
        if (Workers.entries[i].pid != 0) {
            kill(Workers.entries[i].pid, SIGTERM);
        }
    }
    for (int i = 0; i < Workers.count; i++) {
        if (Workers.entries[i].pid == 0) {
            continue;
        }
        int status;
        while (waitpid(Workers.entries[i].pid, &status, 0) < 0 && errno == EINTR) {
        }
        Workers.entries[i].pid = 0;
    }
}

static void Workers_OnInterrupt(int signal) {
    if (Interrupt.caught == 0) {
        Interrupt.caught = signal;
    }
}

void Workers_CatchInterrupts() {
    if (Interrupt.catching) {
        return;
    }
    for (int i = 0; i < 3; i++) {
        sigaction(Workers_Signals[i], nullptr, &Interrupt.before[i]);
        if (Interrupt.before[i].sa_handler == SIG_IGN) {
            continue; // as nohup or a background job asked
        }
        struct sigaction action = {};
        action.sa_handler = Workers_OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART; // so that the report's writes go on
        sigaction(Workers_Signals[i], &action, nullptr);
    }
    Interrupt.catching = true;
}

int Workers_Interrupted() { return Interrupt.caught; }

int Workers_NextItem(int count) {
    std::atomic<int> *next = &Workers_TheQueue()->next;
    int item = next->load();
    // Never counts past `count`, so asking again and again cannot wrap around.
    while (item < count) {
        if (next->compare_exchange_weak(item, item + 1)) {
            return item;
        }
    }
    return -1;
}

void Workers_ResetItems() {
    Workers_Queue *queue = Workers_TheQueue();
    queue->next = 0;
    queue->done = 0;
}

void Workers_ItemDone() { Workers_TheQueue()->done.fetch_add(1); }

int Workers_ItemsDone() { return Workers_TheQueue()->done.load(); }

int Workers_IsTerminal(int fd) { return isatty(fd); }

int Workers_TerminalWidth(int fd) {
    const char *columns = getenv("COLUMNS");
    if (columns != nullptr) {
        char *end;
        long n = strtol(columns, &end, 10);
        if (*end == 0 && end != columns && n > 0 && n < 10000) {
            return int(n);
        }
    }
    struct winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

int Workers_Processors() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

int Workers_Limit(int wanted) {
    int limit = wanted < Workers_Processors() ? wanted : Workers_Processors();
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        rlim_t room = files.rlim_cur > 16 ? (files.rlim_cur - 16) / 4 : 0;
        if (rlim_t(limit) > room) {
            limit = int(room);
        }
    }
    return limit > 1 ? limit : 1;
}
