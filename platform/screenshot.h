// The screen as a picture file, for any backend: the emulated PC's screen written as a PNG.
#pragma once

#include <cstddef>

// Graphics mode as an indexed PNG whose palette is the DAC's, text mode drawn in the 16 PC
// colours. 0 on success, -1 on failure; written as Host_WriteWholeFile writes.
int Host_WriteScreenPng(const char *path);

// Writes a file all or nothing, for the screen's pictures and text dumps. A regular file, or a
// name not yet taken, is written under a temporary name in the same folder, synced and renamed
// into place, so a failure leaves the old file whole and no temporary file behind; a symbolic link
// has its target replaced. Anything else (a device, a FIFO) is written as it is, opened without
// waiting for a reader, and never created or removed. A path of PATH_MAX or more fails. 0 on
// success, -1 on failure.
int Host_WriteWholeFile(const char *path, const void *bytes, size_t size);

// Writes the screen's picture as Host_WriteScreenPng makes it, as `name` inside `folder`: a
// relative path whose missing folders are made (mode 0700). The folder itself may be a symbolic
// link, as whoever named it chose; nothing below it is followed: where a part of `name` is a
// link, it is left alone and the write fails with ELOOP, *link then the length of the part of
// `name` that names the link (0 for any other failure). The picture goes to a temporary file in
// its folder, synced and renamed over an old picture (a regular file, whose mode and owner it
// keeps); anything else in its place is left alone (EISDIR for a folder, EEXIST otherwise).
// 0 on success, -1 with errno.
int Host_WriteScreenPngInside(const char *folder, const char *name, size_t *link);
