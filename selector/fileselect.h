// The file selector dialog on the text screen: browse directories, choose a WAV or XI file.
#pragma once

// Lets the user choose a file in the current directory or, entering directories with Enter,
// below or above it; the directory entered stays current. Returns 0 with the chosen name (no
// directory part) copied into `name`, which holds at least 52 bytes; 1 when Esc was pressed.
int FileSelector(char *name);
