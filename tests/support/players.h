// The packaged players as referees of the modules the tests write and tune: each renders a module
// to points, and the pitch of every note it played is measured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Player { OpenMpt, Xmp };

// The player's name, for messages: "openmpt123" or "xmp".
const char *PlayerName(Player player);

// Whether the player's program is installed.
bool PlayerAvailable(Player player);

// The rate of what RenderModule gives.
constexpr double Player_Rate = 44100;

// Renders the module at `path` to mono 16-bit points at Player_Rate; false (with *why) when the
// player refused it or could not run.
bool RenderModule(Player player, const std::string &path, std::vector<int16_t> *points,
                  std::string *why);

// The notes in rendered points: each stretch of sound between silences (of at least 20 ms),
// and the pitch of its middle, measured from its zero crossings (a sine's, as the tests' tones
// are), in Hz; 0 for a stretch too short to measure.
std::vector<double> NotePitches(const std::vector<int16_t> &points, double rate = Player_Rate);

// The cents from `hz` to `target`.
double CentsOff(double hz, double target);
