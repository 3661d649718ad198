// harmola-tune's list of files: those given, and the WAV, AIFF and XI files of the folders given.
#pragma once

#include <cstdint>

#include "platform/host_files.h"

// Adds each argument: a folder's .wav, .aiff and .xi files (its subfolders' too when recursive,
// each folder once however many links lead to it; macOS's "._" files left out), or the file
// itself. 0 when all went well; 1 when some folder or name could not be read, or names nothing
// (each reported on stderr with the system's reason, "harmola-tune: PATH: No such file or
// directory", and left out), or a folder has no file but subfolders that were not searched
// without `recursive` (so reported); -1 when out of memory (reported).
int Files_Collect(char **paths, int count, bool recursive);
// Adds the paths listed in the file `list` ("-": standard input), one a line or, when
// nulSeparated, each ended by a NUL, as Files_Collect adds its arguments. The same results.
int Files_CollectFrom(const char *list, bool nulSeparated, bool recursive);

// Says on stderr, once for the whole list, how many macOS "._" files were left out.
void Files_Notes();

int Files_Count();
const char *Files_Path(int index);
// The name of its pictures (--plot): the path below the argument it was found under (behind a
// folder's name, or a file's own name), after Files_NamePictures that name numbered when an
// earlier file of the list has it.
const char *Files_Relative(int index);
// Its size in bytes as the listing found it, 0 for what was not a regular file then.
uint64_t Files_Size(int index);
// The first entry that names the same file (the same device and inode: a link, a hard link,
// a path given twice, a folder and a file in it), or -1 when this is the first one.
int Files_SameAs(int index);

// The index of the file of the list that has the identity's device and inode, or -1: whether
// an output would be one of the inputs.
int Files_Find(const Host_FileId *id);

// Gives each file of the list a name of its own for its pictures: its path below its argument
// or, when an earlier file has that name, the name followed by "-2", "-3"... (the first that no
// file of the list has). 0, or -1 when out of memory (reported).
int Files_NamePictures();

// Forgets the list.
void Files_Release();
