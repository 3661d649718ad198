// A test's own folder for the end-to-end tests: made under /tmp (by its real path, as the
// program's current folder names it), removed after the test, its files by name, and the
// project's programs run in it.
#pragma once

#include <sys/wait.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "tests/support/sample_files.h"

// A run of one of the project's programs: its exit status and what it printed.
struct TuneRun {
    int status = -1;
    std::string out, err;
};

struct ScratchTest : ::testing::Test {
    std::string dir;

    void SetUp() override {
        char tmpl[] = "/tmp/harmola-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        char real[PATH_MAX];
        ASSERT_NE(nullptr, realpath(tmpl, real));
        dir = real;
    }
    void TearDown() override { ASSERT_EQ(0, system(("rm -rf '" + dir + "'").c_str())); }
    std::string Path(const std::string &name) const { return dir + "/" + name; }
    void Put(const std::string &name, const Bytes &bytes) {
        ASSERT_TRUE(WriteFile(Path(name), bytes)) << name;
    }
    std::string Slurp(const std::string &name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Runs the program `exe` with `args` in the folder, `env` before it, its journals and state
    // kept in the folder too.
    TuneRun RunIn(const char *exe, const std::string &args, const std::string &env = "") {
        std::string command = "cd '" + dir + "' && " + env + " XDG_STATE_HOME='" + dir +
                              "/state' '" + exe + "' " + args + " >out.txt 2>err.txt";
        int raw = system(command.c_str());
        TuneRun run;
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = Slurp("out.txt");
        run.err = Slurp("err.txt");
        return run;
    }
};
