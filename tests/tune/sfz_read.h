// The SFZ tests' reading of an SFZ file: the few headers and opcodes that harmola-tune writes.
#pragma once

#include <map>
#include <string>
#include <vector>

// A region as the reader found it: its opcodes, the group's before its own.
using Region = std::map<std::string, std::string>;

// Reads SFZ text: "//" comments to the end of the line (into *comments), <group> and <region>
// headers, and opcode=value pairs split by blanks, except that sample's value runs to the end of
// its line. A header or a line it cannot read fails the test.
std::vector<Region> ReadSfz(const std::string &text, std::vector<std::string> *comments);

// The keys 0 to 127 that sound more than one region at some turn of the round robins
// (seq_length, seq_position), and those that sound none: "" when each key sounds exactly one
// region at each turn.
std::string KeyFaults(const std::vector<Region> &regions);
