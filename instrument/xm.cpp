// FastTracker II modules as banks: not read yet.
#include "instrument/bank.h"
#include "instrument/sample_file.h"

int XM_Open(FILE *file, long size) {
    (void)size;
    (void)file;
    return SampleFile_FailLoad(nullptr, "this kind of file is not read yet");
}

int XM_Count() { return 0; }

int XM_Load(FILE *file, int index) {
    (void)file;
    (void)index;
    return 1;
}

void XM_Close() {}
