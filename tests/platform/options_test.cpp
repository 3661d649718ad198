// The GNU-style option reader: long names, their unique and ambiguous abbreviations.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/options.h"

namespace {

// The keys start at 256, above the character codes, so a long option without a letter cannot
// collide with 'p', 'w' or 'W'.
enum { Key_Plot = 256, Key_Precise, Key_Print };

// "width" and "widths" are two names of one option.
const Host_Option Longs[] = {{"plot", true, Key_Plot},    {"precise", false, Key_Precise},
                             {"print", false, Key_Print}, {"pre", false, 'p'},
                             {"wide", false, 'w'},        {"width", true, 'W'},
                             {"widths", true, 'W'}};

struct Read {
    int key;
    std::string problem;
};

// Takes a copy of the words because argv needs writable pointers. The program name goes in before
// any pointer is taken: inserting later could move the strings and leave argv stale.
Read First(std::vector<std::string> words) {
    words.insert(words.begin(), "prog");
    std::vector<char *> argv;
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    // Host_NextOption is passed no position, so each parse begins with this call.
    Host_StartOptions();
    const char *value;
    int first;
    // Empty at the start, so a call that reports nothing gives the "" that the accepted words
    // expect.
    char problem[160] = "";
    int key = Host_NextOption(int(words.size()), argv.data(), "w", Longs,
                              int(sizeof Longs / sizeof Longs[0]), &value, &first, problem,
                              sizeof problem);
    return {key, problem};
}

// Ambiguity is judged by key, but the message lists names, in table order. "--widt" fits two names
// that share 'W' and is taken; "--w" also fits "--wide", whose key is 'w', so all three are named.
// The message leaves out a value such as "=1".
TEST(Options, AbbreviationsAreTakenWhenUniqueAndNamedWhenNot) {
    const struct {
        const char *word;
        int key;
        const char *problem;
    } cases[] = {
        {"--plo=x", Key_Plot, ""},
        {"--prec", Key_Precise, ""},
        {"--pre", 'p', ""},    // a whole name beats the longer ones it begins
        {"--widt=3", 'W', ""}, // two names of one option are no choice
        {"--p", Host_OptionBad,
         "option '--p' is ambiguous; possibilities: '--plot' '--precise' '--print' '--pre'"},
        {"--pr=1", Host_OptionBad,
         "option '--pr' is ambiguous; possibilities: '--precise' '--print' '--pre'"},
        {"--w", Host_OptionBad,
         "option '--w' is ambiguous; possibilities: '--wide' '--width' '--widths'"},
        {"--q", Host_OptionBad, "unrecognized option '--q'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        Read r = First({c.word});
        EXPECT_EQ(c.key, r.key);
        EXPECT_EQ(c.problem, r.problem);
    }
}

TEST(Options, AnAmbiguousListIsCutToItsBuffer) {
    std::vector<std::string> words = {"prog", "--p"};
    std::vector<char *> argv = {words[0].data(), words[1].data(), nullptr};
    Host_StartOptions();
    const char *value;
    int first;
    char problem[40];
    // With no zero byte beforehand, strlen can stop at 39 only if the call wrote the terminator in
    // the last byte. The full text is longer: the cut falls inside the word "possibilities".
    memset(problem, 'x', sizeof problem);
    // The 7 is the number of entries in Longs and must follow the table.
    EXPECT_EQ(Host_OptionBad, Host_NextOption(2, argv.data(), "", Longs, 7, &value, &first, problem,
                                              sizeof problem));
    EXPECT_EQ(sizeof problem - 1, strlen(problem));
}

} // namespace
