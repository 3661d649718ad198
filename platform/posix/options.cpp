// The command line through the C library's getopt_long.
#include "platform/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

// Writes "option '--p' is ambiguous; possibilities: '--plot' '--precise'" when the long word
// (its value cut off) begins the names of more than one option and is none of them whole.
static bool Host_Ambiguous(const char *word, const Host_Option *longs, int longCount, char *problem,
                           size_t problemSize) {
    const char *name = word + 2;
    size_t length = strcspn(name, "=");
    const Host_Option *firstMatch = nullptr;
    bool differ = false;
    for (int i = 0; i < longCount; i++) {
        if (strncmp(longs[i].Name, name, length) != 0) {
            continue;
        }
        if (strlen(longs[i].Name) == length) {
            return false;
        }
        differ = differ || (firstMatch != nullptr && (longs[i].Key != firstMatch->Key ||
                                                      longs[i].Value != firstMatch->Value));
        firstMatch = firstMatch == nullptr ? &longs[i] : firstMatch;
    }
    if (!differ) {
        return false;
    }
    int used = snprintf(problem, problemSize,
                        "option '--%.*s' is ambiguous; possibilities:", int(length), name);
    for (int i = 0; i < longCount && used >= 0 && size_t(used) < problemSize; i++) {
        if (strncmp(longs[i].Name, name, length) == 0) {
            used += snprintf(problem + used, problemSize - size_t(used), " '--%s'", longs[i].Name);
        }
    }
    return true;
}

void Host_StartOptions() {
    optind = 0; // the C library's own restart, which also forgets a half-read bundle
    opterr = 0;
}

int Host_NextOption(int argc, char **argv, const char *shorts, const Host_Option *longs,
                    int longCount, const char **value, int *first, char *problem,
                    size_t problemSize) {
    enum { MaxLongs = 64 };
    struct option table[MaxLongs + 1];
    int count = longCount < MaxLongs ? longCount : MaxLongs;
    for (int i = 0; i < count; i++) {
        table[i].name = longs[i].Name;
        table[i].has_arg = longs[i].Value ? required_argument : no_argument;
        table[i].flag = nullptr;
        table[i].val = longs[i].Key;
    }
    memset(&table[count], 0, sizeof table[count]);
    // A leading ':' tells a missing value from an unknown option.
    char optstring[128];
    snprintf(optstring, sizeof optstring, ":%s", shorts);
    int previous = optind == 0 ? 1 : optind;
    int key = getopt_long(argc, argv, optstring, table, nullptr);
    *value = optarg;
    if (key == -1) {
        *first = optind;
        return Host_OptionsEnd;
    }
    if (key != '?' && key != ':') {
        return key;
    }
    // The word that failed: a long option stands alone, a short one may sit in a bundle.
    const char *word = optind > previous ? argv[optind - 1] : argv[previous];
    bool isLong = word != nullptr && strncmp(word, "--", 2) == 0;
    if (key == ':') {
        if (isLong) {
            snprintf(problem, problemSize, "option '%s' requires a value", word);
        } else {
            snprintf(problem, problemSize, "option requires a value -- '%c'", optopt);
        }
    } else if (isLong && Host_Ambiguous(word, longs, count, problem, problemSize)) {
        // its problem is written
    } else if (isLong) {
        const char *equals = strchr(word, '=');
        if (equals != nullptr && optopt != 0) {
            snprintf(problem, problemSize, "option '%.*s' takes no value", int(equals - word),
                     word);
        } else {
            snprintf(problem, problemSize, "unrecognized option '%s'", word);
        }
    } else {
        snprintf(problem, problemSize, "invalid option -- '%c'", optopt);
    }
    return Host_OptionBad;
}
