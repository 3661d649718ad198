// harmola-tune's list of files: those given, and the WAV and XI files of the folders given.
#pragma once

// Adds each argument: a folder's .wav and .xi files (its subfolders' too when recursive, each
// folder once however many links lead to it), or the file itself. 0 when all went well; 1 when
// some folder or name could not be read (each reported on stderr with the system's reason);
// -1 when out of memory (reported).
int Files_Collect(char **paths, int count, bool recursive);

int Files_Count();
const char *Files_Path(int index);

// Forgets the list.
void Files_Release();
