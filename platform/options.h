// A command line read the way GNU programs read theirs: long options with "--name=VALUE" or
// "--name VALUE", short ones bundled ("-rj2"), options anywhere before "--", unique prefixes of
// long names.
#pragma once

#include <cstddef>

// One long option: its name without the dashes, whether it takes a value, and the key the
// reading gives back for it (a short option's letter, or any number above 255).
struct Host_Option {
    const char *Name;
    bool Value;
    int Key;
};

enum {
    Host_OptionsEnd = -1, // no options left: *first is the index of the first operand
    Host_OptionBad = -2   // an unknown option or one without its value: *problem says which
};

// Starts reading `argv` (whose operands are moved behind the options as they are met).
void Host_StartOptions();
// The next option: its key, with *value its value (null when it takes none); Host_OptionsEnd
// with *first set; or Host_OptionBad with the problem written to `problem` ("unrecognized
// option '--foo'", "option '--plot' requires a value", "invalid option -- 'x'", "option '--p'
// is ambiguous; possibilities: '--plot' '--precise'").
// `shorts` lists the short letters, each followed by ':' when it takes a value.
int Host_NextOption(int argc, char **argv, const char *shorts, const Host_Option *longs,
                    int longCount, const char **value, int *first, char *problem,
                    size_t problemSize);
