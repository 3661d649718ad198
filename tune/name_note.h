// harmola-tune: the note a sample's or file's name carries ("Piano C4 v10", "A#3", "60 key").
#pragma once

// The first note the name spells, C-0 = 0, in *note; false when it spells none. A note is a
// word of its own: a letter A to G (either case), then "#" or "b" or a tracker's "-", then one
// octave digit ("C4", "c-4", "A#3", "Bb3", "a0"); or a MIDI number from 12 to 127 with the word
// "key" after it or "key", "midi" or "note" before it ("60 key", "key 60", "midi60"). A letter
// without its octave ("Eb", "B-side"), a number alone ("take 3", "Vox2") and a note run into a
// longer word ("PianoC4", "C4v10", "A440") spell nothing. The first `length` bytes are read,
// up to a NUL.
bool NameNote_Parse(const char *name, int length, int *note);
