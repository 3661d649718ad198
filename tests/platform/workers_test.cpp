// Worker processes for batch runs: each runs once, its status comes back, the count is shared.
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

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

// A worker still running is not waited for past the time given.
TEST(Workers, WaitingGivesUpWhileAWorkerRuns) {
    int hold[2];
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
    int failed = 0;
    EXPECT_EQ(-1, Workers_WaitOne(30, &failed));
    close(hold[1]);
    int failures = 0;
    EXPECT_EQ(1, WaitAll(&failures));
    EXPECT_EQ(0, failures);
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
