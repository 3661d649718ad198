// ScreamTracker 3 modules as banks: not read yet.
#include "instrument/bank.h"
#include "instrument/sample_file.h"

int S3M_Open(FILE *file, long size) {
    (void)size;
    (void)file;
    return SampleFile_FailLoad(nullptr, "this kind of file is not read yet");
}

int S3M_Count() { return 0; }

int S3M_Load(FILE *file, int index) {
    (void)file;
    (void)index;
    return 1;
}

void S3M_Close() {}
