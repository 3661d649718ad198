// harmola-tune over folders of example samples: reports, writes, statuses, parallel workers.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/sample_files.h"

namespace {

struct BatchRun {
    int status = -1;
    std::string out, err;
};

std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

struct BatchTuneTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/harmola-tune-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        ASSERT_EQ(0,
                  system(("mkdir '" + dir + "/lib' && '" HARMOLA_EXAMPLES_EXE "' '" + dir + "/lib'")
                             .c_str()));
    }
    void TearDown() override { ASSERT_EQ(0, system(("rm -rf '" + dir + "'").c_str())); }
    BatchRun Tune(const std::string &args) {
        std::string cmd =
            "cd '" + dir + "' && '" HARMOLA_TUNE_EXE "' " + args + " >out.txt 2>err.txt";
        int raw = system(cmd.c_str());
        BatchRun r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = Slurp(dir + "/out.txt");
        r.err = Slurp(dir + "/err.txt");
        return r;
    }
    std::vector<std::string> Lines(const std::string &text) {
        std::vector<std::string> lines;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    std::string Snapshot() {
        std::string all;
        for (const char *name :
             {"bass.wav", "blip.wav", "flute.xi", "kit.xi", "organ.wav", "pad.wav", "pluck.wav"}) {
            all += Slurp(dir + "/lib/" + name);
        }
        return all;
    }
};

TEST_F(BatchTuneTest, DryRunReportsEverySampleAndWritesNothing) {
    std::string before = Snapshot();
    BatchRun r = Tune("--csv lib");
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(1u + 5 + 1 + 3, lines.size()) << r.out; // header, 5 WAVs, flute, kit's 3 samples
    EXPECT_EQ(0u, lines[0].find("file,sample,name,kind,length,rate,"));
    for (size_t i = 1; i < lines.size(); i++) {
        EXPECT_NE(std::string::npos, lines[i].find(",tuned,")) << lines[i];
    }
    EXPECT_EQ(before, Snapshot());
}

TEST_F(BatchTuneTest, WriteMatchesTheSampleScreensSave) {
    // The same file saved by the program: choose pluck.wav (the last entry), save.
    ASSERT_EQ(0, system(("mkdir '" + dir + "/screen' && cp '" + dir + "/lib/pluck.wav' '" + dir +
                         "/lib/kit.xi' '" + dir + "/screen/'")
                            .c_str()));
    std::string script =
        "key Down\nkey Down\nkey Enter\nticks 1\nmove 550 36\nticks 1\ndown\n"
        "ticks 1\nup\nticks 1\nkey Up\nkey Enter\nticks 1\nmove 614 56\n"
        "ticks 1\ndown\nticks 1\nup\nticks 1\nmove 614 57\nticks 1\ndown\nticks 1\n"
        "up\nticks 1\nmove 550 36\nticks 1\ndown\nticks 1\nup\nticks 1\n"
        "key Esc\n";
    std::ofstream(dir + "/screen/script.txt") << script;
    ASSERT_EQ(0,
              system(("cd '" + dir + "/screen' && '" HARMOLA_HEADLESS_EXE "' script.txt >/dev/null")
                         .c_str()));
    BatchRun r = Tune("--write --json lib/pluck.wav lib/kit.xi");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(Slurp(dir + "/screen/pluck.wav"), Slurp(dir + "/lib/pluck.wav"));
    EXPECT_EQ(Slurp(dir + "/screen/kit.xi"), Slurp(dir + "/lib/kit.xi"));
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(4u, lines.size()) << r.out;
    // The rate in the report is the one written at offsets 24 to 27.
    std::string wav = Slurp(dir + "/lib/pluck.wav");
    uint32_t rate = uint8_t(wav[24]) | uint8_t(wav[25]) << 8 | uint8_t(wav[26]) << 16 |
                    uint32_t(uint8_t(wav[27])) << 24;
    EXPECT_NE(std::string::npos, lines[0].find("\"new_rate\": " + std::to_string(rate) + ","))
        << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("\"written\": \"yes\""));
    std::string xi = Slurp(dir + "/lib/kit.xi");
    int relNote = int8_t(xi[0x12A + 16]), finetune = int8_t(xi[0x12A + 13]);
    EXPECT_NE(std::string::npos, lines[1].find("\"new_relnote\": " + std::to_string(relNote) +
                                               ", \"new_finetune\": " + std::to_string(finetune)))
        << lines[1];
}

TEST_F(BatchTuneTest, ACorruptFileIsReportedAndTheOthersAreTuned) {
    XiLayout corrupt;
    corrupt.marker = 0;
    ASSERT_TRUE(WriteFile(dir + "/lib/broken.xi", BuildXi(corrupt)));
    BatchRun r = Tune("--csv -j 3 lib");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("broken.xi: File is corrupted!")) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(11u, lines.size());
    EXPECT_NE(std::string::npos, lines[3].find("broken.xi")) << "in the order of the folder";
    EXPECT_NE(std::string::npos, lines[4].find(",tuned,")) << lines[4];
}

TEST_F(BatchTuneTest, ParallelWorkersGiveTheSameReport) {
    BatchRun one = Tune("--json -j 1 lib");
    BatchRun eight = Tune("--json -j 8 lib");
    EXPECT_EQ(0, one.status);
    EXPECT_EQ(0, eight.status);
    EXPECT_EQ(one.out, eight.out);
}

TEST_F(BatchTuneTest, ExitStatuses) {
    ASSERT_TRUE(WriteFile(dir + "/silence.wav", [] {
        WavLayout layout;
        layout.data = Bytes(4000, 0x80);
        return BuildWav(layout);
    }()));
    const struct {
        const char *args;
        int status;
    } cases[] = {{"--csv lib/blip.wav", 0},
                 {"--csv silence.wav", 1},
                 {"--csv missing.wav", 1},
                 {"", 2},
                 {"--frobnicate lib", 2},
                 {"-j 0 lib", 2},
                 {"--help", 0},
                 {"--version", 0}};
    for (const auto &c : cases) {
        BatchRun r = Tune(c.args);
        EXPECT_EQ(c.status, r.status) << c.args << "\n" << r.out << r.err;
    }
    EXPECT_NE(std::string::npos, Tune("--csv silence.wav").out.find(",no fundamental,"));
    EXPECT_NE(std::string::npos,
              Tune("--csv missing.wav").err.find("Unable to open the WAV file for reading!"));
}

TEST_F(BatchTuneTest, PlotsOneScreenPerSample) {
    ASSERT_EQ(0, system(("mkdir '" + dir + "/plots'").c_str()));
    BatchRun r = Tune("--csv --plot plots lib/kit.xi");
    EXPECT_EQ(0, r.status) << r.err;
    for (const char *name : {"kit.xi.00.png", "kit.xi.02.png", "kit.xi.03.png"}) {
        EXPECT_EQ("\x89PNG", Slurp(dir + "/plots/" + name).substr(0, 4)) << name;
    }
}

} // namespace
