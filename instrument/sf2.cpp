// SoundFont 2 and 3 banks as banks: not read yet.
#include "instrument/bank.h"
#include "instrument/sample_file.h"

int SF2_Open(FILE *file, long size) {
    (void)size;
    (void)file;
    return SampleFile_FailLoad(nullptr, "this kind of file is not read yet");
}

int SF2_Count() { return 0; }

int SF2_Load(FILE *file, int index) {
    (void)file;
    (void)index;
    return 1;
}

void SF2_Close() {}
