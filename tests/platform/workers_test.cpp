// Worker processes for batch runs: each runs once, its status comes back, the count and the
// queue are shared, and no worker outlives its starter.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/workers.h"

namespace {

// Waits for every worker; returns how many ended, adding the failed ones to *failures.
int WaitAll(int *failures) {
    int ended = 0;
    for (;;) {
        int failed = 0;
        int result = Workers_WaitOne(10000, &failed);
        if (result == 0) {
            return ended;
        }
        EXPECT_EQ(1, result) << "a worker took ten seconds";
        if (result != 1) {
            return ended;
        }
        ended++;
        *failures += failed;
    }
}

// Worker 0 succeeds, 1 ends with a status, 2 is killed: two failures, and three items counted.
TEST(Workers, EveryWorkerEndsAndFailuresAreSeen) {
    int before = Workers_ItemsDone();
    int worker = Workers_Start(3);
    if (worker >= 0) {
        Workers_ItemDone();
        if (worker == 2) {
            std::raise(SIGKILL);
        }
        Workers_Exit(worker == 1 ? 7 : 0);
    }
    ASSERT_EQ(-1, worker);
    int failures = 0;
    EXPECT_EQ(3, WaitAll(&failures));
    EXPECT_EQ(2, failures);
    EXPECT_EQ(before + 3, Workers_ItemsDone());
}

// Starts one worker that runs until the starter closes hold[1], and then ends well.
void StartHeldWorker(int hold[2]) {
    ASSERT_EQ(0, pipe(hold));
    int worker = Workers_Start(1);
    if (worker >= 0) {
        close(hold[1]);
        char c;
        ssize_t got = read(hold[0], &c, 1); // until the starter lets go
        Workers_Exit(got == 0 ? 0 : 1);
    }
    ASSERT_EQ(-1, worker);
    close(hold[0]);
}

// A worker still running is not waited for past the time given.
TEST(Workers, WaitingGivesUpWhileAWorkerRuns) {
    int hold[2];
    StartHeldWorker(hold);
    ASSERT_FALSE(HasFatalFailure());
    int failed = 0;
    EXPECT_EQ(-1, Workers_WaitOne(30, &failed));
    close(hold[1]);
    int failures = 0;
    EXPECT_EQ(1, WaitAll(&failures));
    EXPECT_EQ(0, failures);
}

// A worker counts as ended once it leaves through Workers_Exit, by its mark in shared memory;
// a worker of a later start with the same number leaves its own mark, which does not end an
// earlier worker still running. Its status comes with the mark.
TEST(Workers, TheMarkOfALaterStartDoesNotEndAnEarlierWorker) {
    int hold[2];
    StartHeldWorker(hold);
    ASSERT_FALSE(HasFatalFailure());
    int worker = Workers_Start(1); // number 0 again, in a start of its own
    if (worker >= 0) {
        Workers_Exit(5);
    }
    ASSERT_EQ(-1, worker);
    int failed = 0;
    EXPECT_EQ(1, Workers_WaitOne(10000, &failed)) << "the second worker";
    EXPECT_EQ(1, failed);
    EXPECT_EQ(0, Workers_LastEnded()) << "the later start's worker";
    EXPECT_EQ(-1, Workers_WaitOne(30, &failed)) << "the first one still runs";
    close(hold[1]);
    int failures = 0;
    EXPECT_EQ(1, WaitAll(&failures));
    EXPECT_EQ(0, failures);
    EXPECT_EQ(-1, Workers_LastEnded()) << "a worker of an earlier start has no number now";
    Workers_Stop();
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG)) << "a worker is left unreaped";
}

// Each reported end names its worker, in whatever order they end: each worker here ends when
// the starter closes its own pipe, in the order given.
TEST(Workers, EachEndNamesItsWorker) {
    const int order[] = {2, 0, 3, 1};
    int holds[4][2];
    for (auto &hold : holds) {
        ASSERT_EQ(0, pipe(hold));
    }
    int worker = Workers_Start(4);
    if (worker >= 0) {
        for (auto &hold : holds) {
            close(hold[1]); // so that only the starter holds each pipe open
        }
        char c;
        ssize_t got = read(holds[worker][0], &c, 1); // until the starter lets it go
        Workers_Exit(got == 0 ? 0 : 1);
    }
    ASSERT_EQ(-1, worker);
    ASSERT_EQ(4, Workers_Started());
    EXPECT_EQ(-1, Workers_LastEnded()) << "none has ended in this start";
    for (auto &hold : holds) {
        close(hold[0]);
    }
    for (int w : order) {
        close(holds[w][1]);
        int failed = 1;
        ASSERT_EQ(1, Workers_WaitOne(10000, &failed)) << "worker " << w;
        EXPECT_EQ(0, failed);
        EXPECT_EQ(w, Workers_LastEnded());
    }
    int failed = 0;
    EXPECT_EQ(0, Workers_WaitOne(0, &failed));
    Workers_Stop();
}

// Reads the pids that `count` workers wrote into the pipe.
std::vector<pid_t> ReadPids(int fd, int count) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; i++) {
        pid_t pid;
        if (read(fd, &pid, sizeof pid) != ssize_t(sizeof pid)) {
            break;
        }
        pids.push_back(pid);
    }
    return pids;
}

// Whether the process is gone: no such process, or a zombie that no one has reaped yet.
bool Gone(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) {
        return kill(pid, 0) != 0 && errno == ESRCH;
    }
    char stat[512] = {};
    size_t got = fread(stat, 1, sizeof stat - 1, f);
    fclose(f);
    const char *paren = strrchr(stat, ')');
    return got > 0 && paren != nullptr && (paren[2] == 'Z' || paren[2] == 'X');
}

bool GoneWithin(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 100; i++) {
        if (Gone(pid)) {
            return true;
        }
        usleep(10000);
    }
    return false;
}

// Workers that only wait: each sends its pid, then sleeps until a signal ends it.
std::vector<pid_t> StartSleepers(int count) {
    int pids[2];
    EXPECT_EQ(0, pipe(pids));
    int worker = Workers_Start(count);
    if (worker >= 0) {
        pid_t me = getpid();
        if (write(pids[1], &me, sizeof me) != ssize_t(sizeof me)) {
            Workers_Exit(1);
        }
        for (;;) {
            pause();
        }
    }
    EXPECT_EQ(-1, worker);
    close(pids[1]);
    std::vector<pid_t> started = ReadPids(pids[0], count);
    close(pids[0]);
    return started;
}

TEST(Workers, StopEndsAndReapsEveryWorker) {
    std::vector<pid_t> pids = StartSleepers(3);
    ASSERT_EQ(3u, pids.size());
    EXPECT_EQ(3, Workers_Started());
    Workers_Stop();
    for (pid_t pid : pids) {
        EXPECT_NE(0, kill(pid, 0)) << pid << " is still there, or not reaped";
    }
    int failed = 0;
    EXPECT_EQ(0, Workers_WaitOne(0, &failed)) << "none is left to wait for";
}

// The starter is killed without a chance to clean up: its workers end all the same.
TEST(Workers, WorkersDieWithTheirStarter) {
    int pids[2];
    ASSERT_EQ(0, pipe(pids));
    pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        close(pids[0]);
        std::vector<pid_t> workers = StartSleepers(2);
        for (pid_t pid : workers) {
            ssize_t sent = write(pids[1], &pid, sizeof pid);
            (void)sent;
        }
        for (;;) {
            pause();
        }
    }
    close(pids[1]);
    std::vector<pid_t> workers = ReadPids(pids[0], 2);
    close(pids[0]);
    ASSERT_EQ(2u, workers.size());
    kill(starter, SIGKILL);
    int status;
    ASSERT_EQ(starter, waitpid(starter, &status, 0));
    for (pid_t pid : workers) {
        EXPECT_TRUE(GoneWithin(pid, 10)) << "worker " << pid << " outlived its starter";
        kill(pid, SIGKILL); // so that a failure leaves nothing behind
    }
}

// A signal while the starter waits: the wait ends with -2, the workers were not catching it (their
// disposition is the default, so Workers_Stop ends them), and nothing is left. Run in a process
// of its own, since it catches signals; the exit status tells what went wrong.
int InterruptedRun() {
    Workers_CatchInterrupts();
    int seen[2];
    if (pipe(seen) != 0) {
        return 10;
    }
    int worker = Workers_Start(2);
    if (worker >= 0) {
        struct sigaction action;
        sigaction(SIGTERM, nullptr, &action);
        char flags[2] = {char(action.sa_handler == SIG_DFL), char(Workers_Interrupted() == 0)};
        if (write(seen[1], flags, 2) != 2) {
            Workers_Exit(1);
        }
        if (worker == 0) {
            kill(getppid(), SIGTERM);
        }
        for (;;) {
            pause();
        }
    }
    int failed = 0;
    int waited = Workers_WaitOne(20000, &failed);
    char flags[4];
    ssize_t got = 0;
    for (ssize_t n = 1; got < 4 && n > 0; got += n > 0 ? n : 0) {
        n = read(seen[0], flags + got, size_t(4 - got));
    }
    Workers_Stop();
    if (waited != -2 || Workers_Interrupted() != SIGTERM) {
        fprintf(stderr, "the wait gave %d, interrupted %d\n", waited, Workers_Interrupted());
        return 1;
    }
    if (got != 4 || flags[0] != 1 || flags[1] != 1 || flags[2] != 1 || flags[3] != 1) {
        fprintf(stderr, "a worker kept the starter's handler\n");
        return 2;
    }
    if (Workers_WaitOne(0, &failed) != -2 || waitpid(-1, nullptr, WNOHANG) != -1) {
        fprintf(stderr, "a worker is left\n");
        return 3;
    }
    return 0;
}

TEST(Workers, AnInterruptEndsTheWaitAndStopEndsTheWorkers) {
    EXPECT_EXIT(_exit(InterruptedRun()), ::testing::ExitedWithCode(0), "");
}

// A table of counts in memory shared with the workers.
std::atomic<int> *SharedCounts(int count) {
    void *shared = mmap(nullptr, sizeof(std::atomic<int>) * size_t(count), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(MAP_FAILED, shared);
    if (shared == MAP_FAILED) {
        return nullptr;
    }
    std::atomic<int> *counts = static_cast<std::atomic<int> *>(shared);
    for (int i = 0; i < count; i++) {
        new (&counts[i]) std::atomic<int>(0);
    }
    return counts;
}

// Each of 200 items goes to exactly one of four workers, and the starter finds none left. When
// worker 0 dies after taking its first item (the others wait for it to take one), the others
// take everything it would have.
TEST(Workers, TheQueueHandsEachItemOutOnce) {
    const int items = 200;
    for (bool oneDies : {false, true}) {
        std::atomic<int> *taken = SharedCounts(items + 1); // the last: the dying one has taken
        ASSERT_NE(nullptr, taken);
        Workers_ResetItems();
        int worker = Workers_Start(4);
        if (worker >= 0) {
            for (int wait = 0; oneDies && worker != 0 && taken[items] == 0 && wait < 10000;
                 wait++) {
                usleep(1000);
            }
            for (int item; (item = Workers_NextItem(items)) >= 0;) {
                taken[item]++;
                Workers_ItemDone();
                if (oneDies && worker == 0) {
                    taken[items]++;
                    std::raise(SIGKILL);
                }
            }
            Workers_Exit(0);
        }
        ASSERT_EQ(-1, worker);
        int failures = 0;
        EXPECT_EQ(4, WaitAll(&failures));
        EXPECT_EQ(oneDies ? 1 : 0, failures);
        EXPECT_EQ(oneDies ? 1 : 0, taken[items].load());
        for (int i = 0; i < items; i++) {
            EXPECT_EQ(1, taken[i].load()) << "item " << i << (oneDies ? ", one dying" : "");
        }
        EXPECT_EQ(items, Workers_ItemsDone());
        EXPECT_EQ(-1, Workers_NextItem(items));
        munmap(taken, sizeof(std::atomic<int>) * (items + 1));
    }
}

// Without workers the queue is the process's own; asking past the end never wraps.
TEST(Workers, TheQueueWorksInTheStarterAlone) {
    Workers_ResetItems();
    EXPECT_EQ(-1, Workers_NextItem(0));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(i, Workers_NextItem(3));
    }
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(-1, Workers_NextItem(3));
    }
    EXPECT_EQ(3, Workers_NextItem(5)) << "a longer queue goes on where the shorter one ended";
    Workers_ResetItems();
    EXPECT_EQ(0, Workers_NextItem(3));
    EXPECT_EQ(0, Workers_ItemsDone());
}

// Only two of five forks succeed: the start still reports the two, and they share all items.
TEST(Workers, WhenOnlySomeStartTheyShareTheWork) {
    const int items = 50;
    std::atomic<int> *taken = SharedCounts(items);
    ASSERT_NE(nullptr, taken);
    Workers_ResetItems();
    Workers_ForksAllowed = 2;
    int worker = Workers_Start(5);
    if (worker >= 0) {
        for (int item; (item = Workers_NextItem(items)) >= 0;) {
            taken[item]++;
        }
        Workers_Exit(0);
    }
    Workers_ForksAllowed = -1;
    ASSERT_EQ(-1, worker);
    EXPECT_EQ(2, Workers_Started());
    int failures = 0;
    EXPECT_EQ(2, WaitAll(&failures));
    EXPECT_EQ(0, failures);
    for (int i = 0; i < items; i++) {
        EXPECT_EQ(1, taken[i].load()) << "item " << i;
    }
    munmap(taken, sizeof(std::atomic<int>) * items);
    Workers_ForksAllowed = 0;
    EXPECT_EQ(-2, Workers_Start(3)) << "none started";
    Workers_ForksAllowed = -1;
    EXPECT_EQ(0, Workers_Started());
}

// Workers_Limit(1000) under a lowered open-file limit, in a process of its own.
int LimitUnder(rlim_t limit) {
    struct rlimit files;
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = limit;
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
        fprintf(stderr, "cannot set the limit\n");
        return -1;
    }
    return Workers_Limit(1000);
}

// The open-file limit caps the workers at (limit - 16) / 4, and never below one; a generous
// limit leaves the processors as the cap.
TEST(Workers, TheLimitFollowsProcessorsAndOpenFiles) {
    const struct {
        rlim_t files;
        int workers;
    } cases[] = {{24, 2}, {36, 5}, {17, 1}, {8, 1}, {4096, 1000}};
    for (const auto &c : cases) {
        int expected = c.workers < Workers_Processors() ? c.workers : Workers_Processors();
        EXPECT_EXIT(_exit(LimitUnder(c.files) == expected ? 0 : 1), ::testing::ExitedWithCode(0),
                    "")
            << "open-file limit " << c.files;
    }
    EXPECT_EQ(1, Workers_Limit(0));
    EXPECT_EQ(1, Workers_Limit(1));
}

TEST(Workers, TerminalsAndProcessors) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    EXPECT_EQ(0, Workers_IsTerminal(fds[0]));
    close(fds[0]);
    close(fds[1]);
    EXPECT_GE(Workers_Processors(), 1);
}

} // namespace
