// XI files: FastTracker II instruments read into Instrument, and their tuning patched back.
#pragma once

// Fills Instrument (cleared by the caller) and SampleFreq from the file. 0 on success; 1 after
// the message has been shown, with the file closed and every buffer it allocated released.
int LoadXI(const char *fileName);

// Patches the relative note and finetune of every available sample whose tuning was not
// rejected into the file in place. 0 when the sample screen is to be left, 1 when the file
// could not be written (message shown).
int SaveXI(const char *fileName);
