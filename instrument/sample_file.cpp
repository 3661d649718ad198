// What the WAV and XI readers and write-backs share: their messages and the file's extent.
#include "instrument/sample_file.h"

#include "graphics/msgbox.h"
#include "instrument/instrument.h"
#include "pointer/timer.h"

const char SampleFile_ReturnLine[] = "Press any key to return to the file selector...";

int SampleFile_FailLoad(FILE *file, const char *message) {
    if (file != nullptr) {
        fclose(file);
    }
    InstrumentMessage = message;
    MessageBox(message, SampleFile_ReturnLine);
    return 1;
}

int SampleFile_FailSave(const char *message) {
    InstrumentMessage = message;
    MouseSetPointer(0);
    MessageBox(message, "Maybe the file is in use, or it is read only.");
    MouseSetPointer(1);
    return 1;
}

long SampleFile_Size(FILE *file) {
    long size = 0;
    if (fseek(file, 0, SEEK_END) == 0) {
        size = ftell(file);
    }
    rewind(file);
    return size < 0 ? 0 : size;
}

uint32_t SampleFile_BytesLeft(FILE *file, long fileSize) {
    long here = ftell(file);
    if (here < 0 || here >= fileSize) {
        return 0;
    }
    unsigned long left = static_cast<unsigned long>(fileSize - here);
    return left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
}
