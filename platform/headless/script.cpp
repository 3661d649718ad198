// The headless backend's script: input for the emulated PC, consumed only when the program
// waits for it (a key read with an empty buffer, or a wait for the next tick).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>

#include "platform/headless/headless.h"
#include "platform/host.h"
#include "platform/pc/pc.h"
#include "platform/screenshot.h"

// Turns a text script into an array of checked lines, then runs them one at a time from inside the
// program's own waits. Loading parses everything first, so a bad line is reported before any line
// has run. Afterwards Host_WaitForKey and Host_WaitForTick pull lines through Script_Step, which
// passes keys, mouse moves, faults and dumps on to the emulated PC. Both waits draw on the same
// count of ticks left, so a "ticks" line begun by one can be finished by the other. A running tick
// thread takes over the tick wait, which then leaves the script alone.
enum Script_Kind {
    Script_Key,
    Script_Move,
    Script_Down,
    Script_Up,
    Script_Buttons,
    Script_Ticks,
    Script_Screen,
    Script_Text,
    Script_Sound,
    Script_Fault
};

// `file` is a heap copy owned by the line and freed by Script_Free; it is null for kinds that take
// no name.
struct Script_Line {
    Script_Kind kind;
    long a, b;  // key: character and scan code; move: x, y; buttons: mask; ticks: count
    char *file; // screen, text, sound: the file to write; fault: the knob's name
    int number; // line number in the script
};

// Lines below `next` have run, and `next` never passes `count`. `ticksLeft` must reach 0 before
// another line is taken.
static struct {
    Script_Line *lines;
    int count;
    int next;
    long ticksLeft;  // of the last "ticks" line
    char name[4096]; // for messages
} Script;

// `running` is atomic because the thread's loop and the waits read it while another thread may
// clear it.
static struct {
    std::thread thread;
    std::atomic<bool> running;
} Ticker;

static void Script_Free() {
    for (int i = 0; i < Script.count; i++) {
        free(Script.lines[i].file);
    }
    free(Script.lines);
    Script.lines = nullptr;
    Script.count = Script.next = 0;
    Script.ticksLeft = 0;
}

// Accepts a word only when all of it is a decimal number: "12x" leaves `end` on the x and fails. A
// number too big for long is clamped by strtol to its limit, which the ranges used here exclude.
static bool Script_Number(const char *text, long lo, long hi, long *out) {
    char *end;
    long v = strtol(text, &end, 10);
    if (end == text || *end != 0 || v < lo || v > hi) {
        return false;
    }
    *out = v;
    return true;
}

// Keys with character 0 are told apart by scan code alone. Space needs a name because Script_Parse
// splits words at blanks.
static bool Script_KeyName(const char *name, long *ascii, long *scan) {
    static const struct {
        const char *name;
        int ascii, scan;
    } keys[] = {
        // clang-format off
        {"Enter", 0x0D, 0x1C},
        {"Esc",   0x1B, 0x01},
        {"Up",    0x00, Pc_ScanUp},
        {"Down",  0x00, Pc_ScanDown},
        {"Left",  0x00, Pc_ScanLeft},
        {"Right", 0x00, Pc_ScanRight},
        {"Space", 0x20, 0x39},
        // clang-format on
    };
    for (const auto &k : keys) {
        if (strcmp(name, k.name) == 0) {
            *ascii = k.ascii;
            *scan = k.scan;
            return true;
        }
    }
    // One printable ASCII character stands for itself with scan code 0, so "A" gives 0x41 and 0.
    // Bytes from 0x80 up fail one of the two bounds whether char is signed or not.
    if (strlen(name) == 1 && name[0] > 0x20 && name[0] < 0x7F) {
        *ascii = name[0];
        *scan = 0;
        return true;
    }
    return false;
}

// Each name but "none" needs its branch in Script_SetFault; one listed only here would load and
// then do nothing.
static const char *const Script_Faults[] = {
    "none",         "no-mode-101",    "no-lfb",     "mode-without-lfb-bit",
    "mode-info-ah", "real-mode-call", "dos-memory", "no-mouse"};

static bool Script_FaultName(const char *name) {
    for (const char *f : Script_Faults) {
        if (strcmp(name, f) == 0) {
            return true;
        }
    }
    return false;
}

// Faults add up: each line sets one knob and leaves the others, until "none" puts them all back.
static void Script_SetFault(const char *name) {
    if (strcmp(name, "none") == 0) {
        Pc_Faults = Pc_FaultKnobs{false, false, false, -1, false, false, false};
    } else if (strcmp(name, "no-mode-101") == 0) {
        Pc_Faults.vbeNoMode101 = true;
    } else if (strcmp(name, "no-lfb") == 0) {
        Pc_Faults.vbeNoLfbAttribute = true;
    } else if (strcmp(name, "mode-without-lfb-bit") == 0) {
        Pc_Faults.vbeCurrentModeNoLfb = true;
    } else if (strcmp(name, "mode-info-ah") == 0) {
        Pc_Faults.vbeModeInfoAx = 0x014F;
    } else if (strcmp(name, "real-mode-call") == 0) {
        Pc_Faults.realModeCallFails = true;
    } else if (strcmp(name, "dos-memory") == 0) {
        Pc_Faults.dosAllocFails = true;
    } else if (strcmp(name, "no-mouse") == 0) {
        Pc_Faults.noMouseDriver = true;
    }
}

// Parses one line into `line`; false if it is not a command of the language. Blank and comment
// lines give true with *empty set.
static bool Script_Parse(char *text, Script_Line *line, bool *empty) {
    // Cut before the words are split, so a # ends the line even inside a word: "screen a#b" writes
    // to "a".
    char *hash = strchr(text, '#');
    if (hash != nullptr) {
        *hash = 0;
    }
    char *words[4] = {};
    int n = 0;
    for (char *w = strtok(text, " \t\r\n"); w != nullptr; w = strtok(nullptr, " \t\r\n")) {
        // A fifth word is refused before it could be stored past the array.
        if (n == 4) {
            return false;
        }
        words[n++] = w;
    }
    *empty = n == 0;
    if (n == 0) {
        return true;
    }
    const char *c = words[0];
    line->a = line->b = 0;
    line->file = nullptr;
    if (strcmp(c, "key") == 0 && n == 2) {
        line->kind = Script_Key;
        return Script_KeyName(words[1], &line->a, &line->b);
    }
    if (strcmp(c, "move") == 0 && n == 3) {
        line->kind = Script_Move;
        return Script_Number(words[1], -32768, 32767, &line->a) &&
               Script_Number(words[2], -32768, 32767, &line->b);
    }
    if ((strcmp(c, "down") == 0 || strcmp(c, "up") == 0) && n == 1) {
        line->kind = c[0] == 'd' ? Script_Down : Script_Up;
        return true;
    }
    if (strcmp(c, "buttons") == 0 && n == 2) {
        line->kind = Script_Buttons;
        return Script_Number(words[1], 0, 7, &line->a);
    }
    if (strcmp(c, "ticks") == 0 && n == 2) {
        line->kind = Script_Ticks;
        // "ticks 0" is valid and delivers nothing; the waits simply go on to the next line.
        return Script_Number(words[1], 0, 100000000, &line->a);
    }
    if ((strcmp(c, "screen") == 0 || strcmp(c, "text") == 0 || strcmp(c, "sound") == 0 ||
         strcmp(c, "fault") == 0) &&
        n == 2) {
        // "screen" and "sound" share their first letter and are compared whole; after them a t can
        // only be "text".
        line->kind = strcmp(c, "screen") == 0  ? Script_Screen
                     : strcmp(c, "sound") == 0 ? Script_Sound
                     : c[0] == 't'             ? Script_Text
                                               : Script_Fault;
        if (line->kind == Script_Fault && !Script_FaultName(words[1])) {
            return false;
        }
        // The words point into the buffer that Script_Load frees right after parsing, so the name
        // must be copied.
        line->file = strdup(words[1]);
        return line->file != nullptr;
    }
    return false;
}

// Loads `size` bytes of script text; a NUL byte among them is a bad line.
static int Script_Load(const char *text, size_t size, const char *name) {
    // The former script goes first, and every failure below frees again, so a failed load leaves
    // no lines to run.
    Script_Free();
    snprintf(Script.name, sizeof Script.name, "%s", name);
    int capacity = 0;
    int number = 0;
    const char *p = text, *stop = text + size;
    while (p < stop) {
        // The last line may lack its newline; it then runs to the end of the text.
        const char *end = static_cast<const char *>(memchr(p, '\n', size_t(stop - p)));
        size_t length = end != nullptr ? size_t(end - p) : size_t(stop - p);
        number++;
        // A NUL would end the C string early and hide the rest of the line from the parser.
        if (memchr(p, 0, length) != nullptr) {
            fprintf(stderr, "%s:%d: a NUL byte in the script\n", Script.name, number);
            Script_Free();
            return 2;
        }
        char *buffer = static_cast<char *>(malloc(length + 1));
        if (buffer == nullptr) {
            fprintf(stderr, "%s: out of memory\n", Script.name);
            Script_Free();
            return 2;
        }
        memcpy(buffer, p, length);
        buffer[length] = 0;
        Script_Line line;
        bool empty = false;
        bool parsed = Script_Parse(buffer, &line, &empty);
        free(buffer);
        if (!parsed) {
            fprintf(stderr, "%s:%d: bad script line\n", Script.name, number);
            Script_Free();
            return 2;
        }
        if (!empty) {
            if (Script.count == capacity) {
                int more = capacity == 0 ? 64 : capacity * 2;
                // Kept apart from Script.lines so that on failure the old array can still be
                // freed. The new line is not in it yet, hence its own free.
                Script_Line *lines = static_cast<Script_Line *>(
                    realloc(Script.lines, sizeof(Script_Line) * size_t(more)));
                if (lines == nullptr) {
                    free(line.file);
                    fprintf(stderr, "%s: out of memory\n", Script.name);
                    Script_Free();
                    return 2;
                }
                Script.lines = lines;
                capacity = more;
            }
            // Blank and comment lines are counted but not stored, so messages give the line as an
            // editor shows it.
            line.number = number;
            Script.lines[Script.count++] = line;
        }
        p += length;
        if (p < stop) {
            p++; // the line's end
        }
    }
    return 0;
}

int Headless_LoadScriptText(const char *text, const char *name) {
    return Script_Load(text, strlen(text), name);
}

int Headless_LoadScript(const char *path) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        fprintf(stderr, "%s: cannot read the script: %s\n", path, strerror(errno));
        return 2;
    }
    struct stat st;
    // A folder can often be opened for reading and fails only when read, so it is caught here with
    // a clearer message.
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fprintf(stderr, "%s: a folder, not a script\n", path);
        fclose(f);
        return 2;
    }
    size_t size = 0, capacity = 4096;
    char *text = static_cast<char *>(malloc(capacity));
    size_t got;
    while (text != nullptr && (got = fread(text + size, 1, capacity - size, f)) > 0) {
        size += got;
        // Grown as soon as it is full: a read with no room left would return 0 and pass for the
        // end of the file.
        if (size == capacity) {
            capacity *= 2;
            char *bigger = static_cast<char *>(realloc(text, capacity));
            if (bigger == nullptr) {
                free(text);
            }
            // A failed growth leaves null here, which ends the loop and is reported once the file
            // is closed.
            text = bigger;
        }
    }
    // Taken before fclose, which may change errno.
    int error = ferror(f) ? errno : 0;
    fclose(f);
    if (text == nullptr) {
        fprintf(stderr, "%s: out of memory\n", path);
        return 2;
    }
    if (error != 0) {
        fprintf(stderr, "%s: cannot read the script: %s\n", path, strerror(error));
        free(text);
        return 2;
    }
    int result = Script_Load(text, size, path);
    free(text);
    return result;
}

// Ticks still owed by a line already taken are not counted.
int Headless_ScriptLinesLeft() { return Script.count - Script.next; }

// Status 3 sets a script that ran out apart from a bad script or an unwritable file, which give 2.
static void Script_Exhausted() {
    fflush(stdout);
    fprintf(stderr, "script ended while the program waits for input\n");
    exit(3);
}

static void Script_Output(const Script_Line *line, int result) {
    if (result != 0) {
        fprintf(stderr, "%s:%d: cannot write %s\n", Script.name, line->number, line->file);
        exit(2);
    }
}

// Runs the next line; false when there is none.
static bool Script_Step(Script_Kind *kind) {
    if (Script.next == Script.count) {
        return false;
    }
    const Script_Line *line = &Script.lines[Script.next++];
    *kind = line->kind;
    switch (line->kind) {
    case Script_Key:
        Pc_KeyPush(uint8_t(line->a), uint8_t(line->b));
        break;
    case Script_Move:
        Pc_MouseMove(int(line->a), int(line->b));
        break;
    case Script_Down:
        Pc_MouseButtons(1);
        break;
    case Script_Up:
        Pc_MouseButtons(0);
        break;
    case Script_Buttons:
        Pc_MouseButtons(uint16_t(line->a));
        break;
    case Script_Ticks:
        // Only noted here; the waits deliver the ticks. Nothing is overwritten, since both take a
        // new line only when the count is 0.
        Script.ticksLeft = line->a;
        break;
    case Script_Screen:
        Script_Output(line, Host_WriteScreenPng(line->file));
        break;
    case Script_Text:
        Script_Output(line, Headless_WriteTextScreen(line->file));
        break;
    case Script_Sound:
        Script_Output(line, Headless_WriteSound(line->file));
        break;
    case Script_Fault:
        Script_SetFault(line->file);
        break;
    }
    return true;
}

void Host_WaitForTick() {
    if (Ticker.running) {
        // Any change of the count since this point ends the wait, and so does stopping the thread,
        // which would otherwise leave it waiting forever.
        uint32_t seen = Pc_TimerTicksDelivered();
        while (Ticker.running && Pc_TimerTicksDelivered() == seen) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return;
    }
    Script_Kind kind;
    // With "key A" and "ticks 2", the first wait pushes A, takes the ticks line and delivers one
    // tick; the second delivers the other without taking a line.
    while (Script.ticksLeft == 0) {
        if (!Script_Step(&kind)) {
            Script_Exhausted();
        }
    }
    Script.ticksLeft--;
    Pc_TimerTick();
}

void Host_WaitForKey() {
    if (Ticker.running) {
        // With the thread running, a key may come from elsewhere; if none has, the script is used
        // after all.
        Pc_KeyWaitFor(10);
        if (Pc_KeyCount() > 0) {
            return;
        }
    }
    for (;;) {
        // Ticks owed come before the next line, so a key after "ticks 5" is pushed only when all
        // five have been delivered.
        while (Script.ticksLeft > 0) {
            Script.ticksLeft--;
            Pc_TimerTick();
        }
        Script_Kind kind;
        if (!Script_Step(&kind)) {
            Script_Exhausted();
        }
        // Other lines run on the way, but only a key line can end the wait.
        if (kind == Script_Key) {
            return;
        }
    }
}

void Headless_StartTickThread() {
    if (Ticker.running) {
        return;
    }
    // Set before the thread exists; its loop could otherwise see false and end at once.
    Ticker.running = true;
    Ticker.thread = std::thread([] {
        auto next = std::chrono::steady_clock::now();
        while (Ticker.running) {
            // Each deadline is counted from the one before, not from the present time, so late
            // wake-ups do not add up to a slower rate.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(1.0 / Pc_TimerTicksPerSecond()));
            std::this_thread::sleep_until(next);
            Pc_TimerTick();
        }
    });
}

void Headless_StopTickThread() {
    if (!Ticker.running) {
        return;
    }
    Ticker.running = false;
    // Returns once the loop has finished its current sleep and tick. Without the join, assigning a
    // new thread at the next start would end the process.
    Ticker.thread.join();
}
