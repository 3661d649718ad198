// harmola-tune's list of files: those given, and the WAV and XI files of the folders given.
#pragma once

// Adds each argument: a folder's .wav and .xi files (its subfolders' too when recursive), or
// the file itself. false when out of memory (reported on stderr).
bool Files_Collect(char **paths, int count, bool recursive);

int Files_Count();
const char *Files_Path(int index);

// Forgets the list.
void Files_Release();
