// The headless backend's sound: the requests it takes and the points it writes for them.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/sound.h"
#include "tests/support/sample_files.h"

namespace {

// Plays requests built over six known points, has the headless backend write the result to a file,
// and reads that file back to compare. Request fills in the whole request, the tests alter single
// fields of it, and WriteAndRead turns the written file into a rate, a comment and points. The
// sound being played is state shared between these calls, so what WriteAndRead returns depends on
// the last accepted Sound_Play or on Sound_Stop.
const int16_t Six[] = {10, 11, 12, 13, 14, 15};

Sound_Request Request(int loopKind, uint32_t loopStart, uint32_t loopLength, uint32_t total) {
    Sound_Request r = {};
    r.Points = Six;
    r.Count = 6;
    r.Rate = 8363.5;
    r.LoopKind = loopKind;
    r.LoopStart = loopStart;
    r.LoopLength = loopLength;
    r.Total = total;
    return r;
}

struct Written {
    uint32_t rate;
    std::string comment;
    std::vector<int16_t> points;
};

// The file as Headless_WriteSound lays it out: fmt, LIST with the comment, data.
Written WriteAndRead() {
    std::string path = ::testing::TempDir() + "harmola-sound-" + std::to_string(getpid()) + ".wav";
    EXPECT_EQ(0, Headless_WriteSound(path.c_str()));
    Bytes b = ReadFile(path);
    unlink(path.c_str());
    Written w = {};
    if (b.size() < 44 || memcmp(b.data(), "RIFF", 4) != 0) {
        ADD_FAILURE() << "not a RIFF file";
        return w;
    }
    w.rate = uint32_t(b[24] | b[25] << 8 | b[26] << 16 | b[27] << 24);
    // After the 12-byte RIFF header and a fmt chunk of 8 + 16 bytes, LIST starts at 36 and its
    // size at 40. The text is 20 bytes in, behind the LIST tag, its size, the list type, and the
    // entry's own tag and size.
    size_t list = 36, listSize = size_t(b[40] | b[41] << 8);
    w.comment = std::string(reinterpret_cast<const char *>(b.data() + list + 20));
    size_t data = list + 8 + listSize;
    EXPECT_EQ(0, memcmp(b.data() + data, "data", 4));
    for (size_t i = data + 8; i + 1 < b.size(); i += 2) {
        w.points.push_back(int16_t(b[i] | b[i + 1] << 8));
    }
    return w;
}

// Forward loop 2, 3 repeats 12, 13, 14. Ping-pong turns without doubling an end point: 12, 13, 14,
// 13, 12, 13. A loop of one point just repeats it. The total can cut the sound before the loop is
// reached, and without a loop a total of 99 still gives only the six points.
TEST(HeadlessSound, TheLoopIsUnrolledToTheTotal) {
    const struct {
        Sound_Request r;
        std::vector<int16_t> points;
    } cases[] = {
        // clang-format off
        {Request(Sound_NoLoop, 0, 0, 6),              {10, 11, 12, 13, 14, 15}},
        {Request(Sound_NoLoop, 0, 0, 4),              {10, 11, 12, 13}},
        {Request(Sound_NoLoop, 0, 0, 99),             {10, 11, 12, 13, 14, 15}},
        {Request(Sound_LoopForward, 2, 3, 11),        {10, 11, 12, 13, 14, 12, 13, 14, 12, 13, 14}},
        {Request(Sound_LoopForward, 1, 5, 3),         {10, 11, 12}},
        {Request(Sound_LoopPingPong, 2, 3, 12),       {10, 11, 12, 13, 14, 13, 12, 13, 14, 13, 12, 13}},
        {Request(Sound_LoopPingPong, 4, 2, 9),        {10, 11, 12, 13, 14, 15, 14, 15, 14}},
        {Request(Sound_LoopPingPong, 5, 1, 8),        {10, 11, 12, 13, 14, 15, 15, 15}},
        {Request(Sound_LoopForward, 0, 1, 3),         {10, 10, 10}},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.r.LoopKind << " " << c.r.LoopStart << " "
                                        << c.r.LoopLength << " " << c.r.Total);
        ASSERT_EQ(Sound_Playing, Sound_Play(&c.r));
        Written w = WriteAndRead();
        EXPECT_EQ(c.points, w.points);
        // The header holds a whole number, so 8363.5 is rounded to 8364; the comment keeps the
        // exact rate.
        EXPECT_EQ(8364u, w.rate);
        EXPECT_EQ("rate 8363.5", w.comment);
    }
}

TEST(HeadlessSound, BadRequestsAreRefusedAndTheSoundGoesOn) {
    std::vector<int16_t> mine = {1, 2, 3};
    Sound_Request good = Request(Sound_NoLoop, 0, 0, 3);
    good.Points = mine.data();
    good.Count = 3;
    ASSERT_EQ(Sound_Playing, Sound_Play(&good));
    mine[0] = 99; // the service keeps a copy

    Sound_Request bad[12];
    for (Sound_Request &r : bad) {
        r = Request(Sound_LoopForward, 2, 3, 20);
    }
    bad[0].Points = nullptr;
    bad[1].Count = 0;
    bad[2].Rate = 0;
    bad[3].Rate = -8000;
    // NaN compares false with every number, so a check for rate <= 0 alone would let it through.
    bad[4].Rate = std::nan("");
    bad[5].Rate = 2e6;
    bad[6].LoopLength = 0;
    bad[7].LoopStart = 6;
    bad[8].LoopLength = 5; // past the points
    bad[9].LoopKind = 3;
    // 0xFFFFFFFF + 3 is 2 in 32 bits, which would pass a plain check of the sum against six
    // points.
    bad[10].LoopStart = 0xFFFFFFFFu; // start + length wraps around
    bad[11].Rate = INFINITY;
    EXPECT_EQ(Sound_BadRequest, Sound_Play(nullptr));
    for (const Sound_Request &r : bad) {
        EXPECT_EQ(Sound_BadRequest, Sound_Play(&r)) << &r - bad;
    }
    EXPECT_EQ(std::vector<int16_t>({1, 2, 3}), WriteAndRead().points);

    Sound_Stop();
    Written silent = WriteAndRead();
    EXPECT_TRUE(silent.points.empty());
    EXPECT_EQ(0u, silent.rate);
    EXPECT_EQ("rate 0", silent.comment);
}

} // namespace
