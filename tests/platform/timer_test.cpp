// The PIT, the interrupt flag, interrupt 1Ch's vector and the interrupt wrapper.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "platform/dos.h"
#include "platform/headless/headless.h"
#include "platform/pc/pc.h"

namespace {

// Drives the simulated timer and interrupt 1Ch, by hand or from the tick thread, and counts what
// reaches a handler. TimerTest resets the machine and the counters before each test, and Install
// puts a handler behind an IRET wrapper on the vector. The counters are atomic because the tick
// thread can change them while the test reads them. A DeepestDepth of 1 means that no run of a
// handler began inside another.
std::atomic<int> Calls;
std::atomic<int> Depth;
std::atomic<int> DeepestDepth;

void CountingHandler() {
    int d = ++Depth;
    if (d > DeepestDepth) {
        DeepestDepth = d;
    }
    Calls++;
    Depth--;
}

// A handler that sees a tick fall while it runs.
void TickingHandler() {
    int d = ++Depth;
    if (d > DeepestDepth) {
        DeepestDepth = d;
    }
    // Only the first run raises a tick; the run which that tick causes counts 2 and ends the
    // chain.
    if (++Calls == 1) {
        Pc_TimerTick();
    }
    Depth--;
}

struct TimerTest : ::testing::Test {
    Dpmi_PMVector wrapper;
    void SetUp() override {
        Pc_Reset();
        Calls = 0;
        Depth = 0;
        DeepestDepth = 0;
    }
    // The wrapper goes in holding the handler's own address and comes out as the address for the
    // vector, so it must be allocated before the vector is set.
    void Install(Dpmi_Procedure procedure) {
        wrapper.offset = Dpmi_OffsetOf(procedure);
        wrapper.selector = Dpmi_CodeSelector();
        ASSERT_EQ(0, Dpmi_AllocateIretWrapper(&wrapper));
        ASSERT_EQ(0, Dpmi_SetProtectedModeVector(0x1C, &wrapper));
    }
};

// The control byte selects counter 0 with the low byte before the high one, so the order of the
// three writes matters: 0x9B then 0x2E gives 0x2E9B, which is 11931.
void SetDivisor(uint8_t low, uint8_t high) {
    PortWrite8(0x43, 0x3C);
    PortWrite8(0x40, low);
    PortWrite8(0x40, high);
}

TEST_F(TimerTest, DivisorSetsTheTickRate) {
    EXPECT_EQ(65536u, Pc_TimerDivisor()) << "power-on: 0 means 65536";
    SetDivisor(0x9B, 0x2E);
    EXPECT_EQ(11931u, Pc_TimerDivisor());
    EXPECT_NEAR(100.007, Pc_TimerTicksPerSecond(), 0.001);
    SetDivisor(0xFF, 0xFF);
    EXPECT_NEAR(18.207, Pc_TimerTicksPerSecond(), 0.001);
    SetDivisor(0, 0);
    EXPECT_NEAR(18.2065, Pc_TimerTicksPerSecond(), 0.0001);
}

TEST_F(TimerTest, PortWritesAreLogged) {
    Pc_PortLogClear();
    SetDivisor(0x9B, 0x2E);
    ASSERT_EQ(3, Pc_PortLogCount());
    EXPECT_EQ(0x43, Pc_PortLogEntry(0).port);
    EXPECT_EQ(0x3C, Pc_PortLogEntry(0).value);
    EXPECT_EQ(0x9B, Pc_PortLogEntry(1).value);
    EXPECT_EQ(0x2E, Pc_PortLogEntry(2).value);
}

TEST_F(TimerTest, VectorStartsAtTheBiosHandler) {
    Dpmi_PMVector old;
    ASSERT_EQ(0, Dpmi_GetProtectedModeVector(0x1C, &old));
    Pc_TimerTick();
    EXPECT_EQ(1u, Pc_TimerTicksDelivered()) << "delivered to the BIOS's IRET";
    Install(CountingHandler);
    Pc_TimerTick();
    EXPECT_EQ(1, Calls.load());
    // The old vector goes back before the wrapper is freed, or the next tick would go through a
    // freed wrapper.
    ASSERT_EQ(0, Dpmi_SetProtectedModeVector(0x1C, &old));
    EXPECT_EQ(0, Dpmi_FreeIretWrapper(&wrapper));
    Pc_TimerTick();
    EXPECT_EQ(1, Calls.load()) << "handler removed";
}

TEST_F(TimerTest, InterruptsOffHoldTicksBackAndCollapseThem) {
    Install(CountingHandler);
    DisableInterrupts();
    Pc_TimerTick();
    Pc_TimerTick();
    Pc_TimerTick();
    EXPECT_EQ(0, Calls.load());
    EnableInterrupts();
    EXPECT_EQ(1, Calls.load()) << "one pending request, delivered at STI";
}

TEST_F(TimerTest, WrapperIsNotReentered) {
    Install(TickingHandler);
    Pc_TimerTick();
    EXPECT_EQ(2, Calls.load()) << "the tick that fell inside runs after the handler";
    EXPECT_EQ(1, DeepestDepth.load());
}

TEST_F(TimerTest, InterruptsOffHoldBackATickThread) {
    Install(CountingHandler);
    SetDivisor(0x9B, 0x2E);
    Headless_StartTickThread();
    while (Calls < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DisableInterrupts();
    int before = Calls;
    // At about 100 ticks a second, 60 ms covers some six ticks, yet only one is owed when
    // interrupts come back on.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(before, Calls.load()) << "no tick runs while interrupts are off";
    EnableInterrupts();
    EXPECT_EQ(before + 1, Calls.load()) << "the latched tick runs at once, just one";
    Headless_StopTickThread();
    EXPECT_EQ(1, DeepestDepth.load());
}

TEST_F(TimerTest, WaitForInterruptTakesOneScriptTick) {
    Install(CountingHandler);
    ASSERT_EQ(0, Headless_LoadScriptText("ticks 2\n", "test"));
    WaitForInterrupt();
    EXPECT_EQ(1, Calls.load());
    WaitForInterrupt();
    EXPECT_EQ(2, Calls.load());
}

} // namespace
