// What Harmola and harmola-tune share on the way from a file name to a sample on the screen.
#include "app/program.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/tune.h"
#include "app/sample_screen.h"
#include "graphics/coords.h"
#include "graphics/msgbox.h"
#include "graphics/vesa2.h"
#include "instrument/instrument.h"
#include "instrument/load_save.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "pointer/mouse.h"
#include "pointer/timer.h"
#include "resources/pcx.h"
#include "resources/zft.h"

// Prepares the program's shared screen resources and takes a file name to a current sample.
// Program_Start must come first, as it finds the resource file and loads the picture, palette and
// fonts that later opens use. Program_Open sets the graphics mode, repaints the background and
// hands over to Program_OpenInMode, which loads the instrument and enters the sample screen.
// Failures come back as a code, with a text in *message where there is one.
enum { Program_PathSize = 1001 };

static char ProgramDirectory[Program_PathSize];
// The literal's size counts its terminating NUL, so the longest folder, 1000 characters, still
// fits with the name.
static char ResourcePath[Program_PathSize + sizeof "harmola.res"];
static uint8_t *ScreenPicture;
// The palette, read with the picture; set at every change to the graphics mode.
static uint8_t ScreenPalette[768];
static bool ScreenPaletteRead;
static uint32_t SavedLimits[3];

static const char Program_NoSamples[] = "The instrument has no available samples!";

// Cuts the text after its last "/"; a text without one becomes empty.
static void ExtractPath(char *text) {
    char *slash = strrchr(text, '/');
    if (slash != nullptr) {
        // The slash stays because the resource name is appended directly: "bin/harmola" becomes
        // "bin/". An empty folder leaves a name relative to the current directory.
        slash[1] = 0;
    } else {
        text[0] = 0;
    }
}

void Program_NearPointers(bool on) {
    const uint16_t selectors[3] = {Dpmi_DataSelector(), Dpmi_DataAliasSelector(),
                                   Dpmi_CodeSelector()};
    for (int i = 0; i < 3; i++) {
        if (on) {
            // Read before it is raised, so that a later call with `on` false can restore it. Calls
            // must pair up: switching off first would set limits of zero.
            SavedLimits[i] = Dpmi_GetSegmentLimit(selectors[i]);
        }
        Dpmi_SetSegmentLimit(selectors[i], on ? 0xFFFFFFFFu : SavedLimits[i]);
    }
}

// The resource file: the program's folder followed by "harmola.res".
static const char *Program_ResourcePath() {
    snprintf(ResourcePath, sizeof ResourcePath, "%sharmola.res", ProgramDirectory);
    return ResourcePath;
}

int Program_Start(const char *programPath) {
    TuneAlloc = Host_AllocLarge; // the transform strides across its points: large pages
    snprintf(ProgramDirectory, sizeof ProgramDirectory, "%s", programPath);
    ExtractPath(ProgramDirectory);
    ScreenPicture = Load_Pcx(Program_ResourcePath(), Pcx_PictureOffset);
    // A palette that can't be read doesn't fail the start; the flag only makes Program_Open skip
    // setting it.
    ScreenPaletteRead = Pcx_ReadPalette(Program_ResourcePath(), ScreenPalette) == 0;
    int text = ZFT_Load(Program_ResourcePath(), &Font, ZFT_TextFontOffset);
    int pointer = ZFT_Load(Program_ResourcePath(), &MouseCursor, ZFT_PointerFontOffset);
    xMouse = 320;
    yMouse = 240;
    // Tested before the fonts, so 1 wins when both are missing. Program_Open copies from the
    // picture without a check and must not run after this result.
    if (ScreenPicture == nullptr) {
        return 1;
    }
    return text != 0 || pointer != 0 ? 2 : 0;
}

// What the loaders of Program_Start take at most from the heap: the picture, 640 x 480 bytes,
// the glyphs of both fonts and the streams' buffers, with room to spare.
static const size_t Program_StartBytes = 640 * 480 + 256 * 1024;

int Program_StartQuiet(const char *programPath) {
    snprintf(ProgramDirectory, sizeof ProgramDirectory, "%s", programPath);
    ExtractPath(ProgramDirectory);
    errno = 0;
    FILE *resources = fopen(Program_ResourcePath(), "rb");
    if (resources == nullptr) {
        return errno == ENOMEM ? int(Program_NoMemory) : int(Program_NoResources);
    }
    fclose(resources);
    // The picture's loader would say on standard output that its memory is missing: ask first
    // (through a volatile, so that no compiler drops the question as unused).
    void *volatile room = malloc(Program_StartBytes);
    if (room == nullptr) {
        return Program_NoMemory;
    }
    free(room);
    errno = 0;
    int started = Program_Start(programPath);
    return started != 0 && errno == ENOMEM ? int(Program_NoMemory) : started;
}

const char *Program_ResourceFile() { return ResourcePath; }

int Program_SetMode() {
    if (Vesa2_ChangeMode(0x101) != 0) {
        return Open_NoVesa;
    }
    if (ScreenPaletteRead) {
        Pcx_SetPalette(ScreenPalette);
    }
    Vesa2_SetClipWindow(0, 0, 639, 479);
    for (int y = 0; y < 480; y++) {
        memcpy(Vesa2_LFB + yOffsets[y], ScreenPicture + y * 640, 640);
    }
    return Open_Done;
}

int Program_Open(const char *fileName, const char *shownName, const char **message) {
    *message = nullptr;
    int mode = Program_SetMode();
    return mode != Open_Done ? mode : Program_OpenInMode(fileName, shownName, message);
}

int Program_OpenInMode(const char *fileName, const char *shownName, const char **message) {
    *message = nullptr;
    Vesa2_SetClipWindow(0, 0, 639, 479);
    if (LoadInstrument(fileName) != 0) {
        MessageBox(InstrumentMessage, InstrumentSecondLine);
        *message = InstrumentMessage;
        return Open_Failed;
    }
    if (SampleScreen_Enter(shownName) != 0) {
        MessageBox(Program_NoSamples, "Press a key to return to the file selector...");
        *message = Program_NoSamples;
        return Open_NoSamples;
    }
    return Open_Done;
}

void Program_Release() { ReleaseInstrument(); }
