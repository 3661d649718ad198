// harmola-tune's SFZ instrument: the report's tuned samples as regions that play them in tune.
#pragma once

// Writes an SFZ file for the report's rows: a region for each tuned sample of a WAV or AIFF
// file, its key centre the note nearest the measured pitch and its tune the cents that bring it
// there, its loop if it has one, its keys split half-way to its neighbours'. XI files are named in
// a comment only, since their samples are inside them. The file is written whole. 0 on success;
// 1 with "harmola-tune: PATH: REASON" on standard error.
int Sfz_Write(const char *sfzPath);
