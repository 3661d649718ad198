// What Harmola and harmola-tune share on the way from a file name to a sample on the screen:
// start-up, opening a file on the graphics screen, and releasing it.
#pragma once

// Sets the limits of the program's three selectors to 4 GB, so that its pointers reach the frame
// buffer and conventional memory (on), or gives them back their own limits (off).
void Program_NearPointers(bool on);

// Builds the resource file's path from the program's own path and loads the background picture
// and both fonts from it; the pointer starts in the middle of the screen. 0 when all three
// loaded; 1 without the picture (its loader has said why); 2 when only a font is missing.
int Program_Start(const char *programPath);

// Results of Program_StartQuiet beside Program_Start's.
enum {
    Program_NoMemory = 3,   // too little memory to load them: nothing loaded, nothing printed
    Program_NoResources = 4 // harmola.res cannot be opened (errno says why): nothing printed
};

// Program_Start for harmola-tune, whose standard output is its report: the resource file and
// the memory that the loaders take are looked for first, and where either is missing it says
// which by its result rather than with the loaders' own messages on standard output.
int Program_StartQuiet(const char *programPath);

// The resource file's path, once Program_Start or Program_StartQuiet has made it.
const char *Program_ResourceFile();

// Results of Program_Open.
enum {
    Open_Done = 0,     // the instrument is loaded, its heading drawn, an available sample current
    Open_NoVesa = 1,   // the graphics mode could not be set; nothing else was done
    Open_Failed = 2,   // the file did not load: its message is in the status area
    Open_NoSamples = 3 // the file has no available sample: so says the status area
};

// Sets the graphics mode, the palette and the background picture, loads the file and draws the
// instrument's heading with `shownName` as the file's name. The message of a failure is the
// status area's first line, also given in *message.
int Program_Open(const char *fileName, const char *shownName, const char **message);

// The first part of Program_Open: the graphics mode, the palette and the background picture set,
// no file loaded (harmola-tune's banks load theirs an entry at a time). Open_Done or Open_NoVesa.
int Program_SetMode();

// Program_Open without setting the graphics mode, the palette and the picture: for one more file
// in the mode that an earlier open set, when nothing of the screen is seen.
int Program_OpenInMode(const char *fileName, const char *shownName, const char **message);

// Releases the sample buffers of the file that was open.
void Program_Release();
