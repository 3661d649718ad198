// The SFZ tests' reading of an SFZ file: the few headers and opcodes that harmola-tune writes.
#include "tests/tune/sfz_read.h"

#include <sstream>

#include <gtest/gtest.h>

// Opcodes go into the group until a <region> header copies the group as it stands into a new
// region. From then on they go into that last region, where an opcode given again replaces the
// group's value. A <group> header starts over with no opcodes, so nothing passes from one group to
// the next.
std::vector<Region> ReadSfz(const std::string &text, std::vector<std::string> *comments) {
    std::vector<Region> regions;
    Region group;
    bool inRegion = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The cut comes before any parsing, so a "//" inside a sample's value also starts a
        // comment.
        size_t comment = line.find("//");
        if (comment != std::string::npos) {
            comments->push_back(line.substr(comment + 2));
            line.erase(comment);
        }
        size_t p = 0;
        while (p < line.size()) {
            if (line[p] == ' ' || line[p] == '\t' || line[p] == '\r') {
                p++;
            } else if (line[p] == '<') {
                size_t close = line.find('>', p);
                EXPECT_NE(std::string::npos, close) << line;
                std::string header = line.substr(p, close - p + 1);
                EXPECT_TRUE(header == "<region>" || header == "<group>") << header;
                inRegion = header == "<region>";
                if (inRegion) {
                    regions.push_back(group);
                } else {
                    group.clear();
                }
                // Without a '>' the rest of the line is skipped, so the loop still ends after the
                // failed expectation.
                p = close == std::string::npos ? line.size() : close + 1;
            } else {
                size_t eq = line.find('=', p);
                EXPECT_NE(std::string::npos, eq) << line;
                if (eq == std::string::npos) {
                    break;
                }
                std::string opcode = line.substr(p, eq - p);
                // A sample keeps its blanks: "sample=../w/a b.wav" gives "../w/a b.wav", where
                // another opcode would stop at the blank.
                size_t end = opcode == "sample" ? line.size() : line.find_first_of(" \t", eq);
                end = end == std::string::npos ? line.size() : end;
                (inRegion ? regions.back() : group)[opcode] = line.substr(eq + 1, end - eq - 1);
                p = end;
            }
        }
    }
    return regions;
}

std::string KeyFaults(const std::vector<Region> &regions) {
    std::string faults;
    for (int key = 0; key < 128; key++) {
        // 60 turns go through every cycle of 1 to 6 samples.
        for (int turn = 0; turn < 60; turn++) {
            int sounding = 0;
            for (const Region &r : regions) {
                // Without the two opcodes, length and position are 1, and turn % 1 == 0 holds at
                // every turn. With length 3 and position 2 the region sounds at turns 1, 4, 7 and
                // so on.
                int length = r.count("seq_length") ? std::stoi(r.at("seq_length")) : 1;
                int position = r.count("seq_position") ? std::stoi(r.at("seq_position")) : 1;
                sounding += std::stoi(r.at("lokey")) <= key && key <= std::stoi(r.at("hikey")) &&
                            turn % length == position - 1;
            }
            if (sounding != 1) {
                faults += "key " + std::to_string(key) + " turn " + std::to_string(turn) + ": " +
                          std::to_string(sounding) + " regions; ";
                // One fault a key is enough, and keeps the message short.
                break;
            }
        }
    }
    return faults;
}
