// A test's own folder for the end-to-end tests: made under /tmp (by its real path, as the
// program's current folder names it), removed after the test, and its files by name.
#pragma once

#include <climits>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "tests/support/sample_files.h"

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
};
