// harmola-tune's SFZ instrument: the report's tuned samples as regions that play them in tune.
#pragma once

// Whether --sfz may write the file: never over one of the listed files (the same device and
// inode, however the name reaches it: a link, a hard link), nor over anything but a regular file
// or a free name in a folder that is there, nor through a symbolic link that leads nowhere; and
// over a file that is not empty only when its first line is the one harmola-tune writes ("// Made
// by harmola-tune: ..."), unless `force`. A link to an SFZ file leads to the file that is
// written. 0 when it may; 1 with "harmola-tune: PATH: REASON" on standard error.
int Sfz_Check(const char *sfzPath, bool force);

// Writes an SFZ file for the report's rows: a region for each tuned and sure sample of a WAV or
// AIFF file (one for a file reached twice), its key centre the note nearest the pitch and its
// tune the cents that bring it there, its loop, its keys split half-way to its neighbours' and
// samples on one key taking turns, its path from the SFZ file's folder; the rest are named in
// comments with their reason (XI files too, since their samples are inside them).
// The caller asks Sfz_Check first (again just before, since an analysis takes its time); the
// file is written whole to a temporary name beside it and renamed over, so that it is the old file
// or the new one, never part of either; with a journal open, journalled there first (its old bytes
// and its new ones), so that --undo puts back the SFZ that was there. 0 on success; 1 with
// "harmola-tune: PATH: REASON" on standard error.
int Sfz_Write(const char *sfzPath);
