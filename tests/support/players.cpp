// The packaged players as referees: openmpt123 and xmp render modules, and the notes are measured.
#include "tests/support/players.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Makes the text one shell word: a quote inside it closes the string, adds an escaped quote and
// opens the string again, so it's becomes 'it'\''s'.
std::string Quoted(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string Program(Player player) {
    return player == Player::OpenMpt ? "/usr/bin/openmpt123" : "/usr/bin/xmp";
}

} // namespace

const char *PlayerName(Player player) { return player == Player::OpenMpt ? "openmpt123" : "xmp"; }

// Tests the same absolute path that RenderModule runs, so the search path plays no part.
bool PlayerAvailable(Player player) { return access(Program(player).c_str(), X_OK) == 0; }

// Any earlier contents of *points are dropped at once, so a failed render leaves it empty; *why is
// written only on failure.
bool RenderModule(Player player, const std::string &path, std::vector<int16_t> *points,
                  std::string *why) {
    points->clear();
    char tmpl[] = "/tmp/harmola-render-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) {
        *why = "no temporary file";
        return false;
    }
    // Only the name is needed from here on, since the player opens the file itself by path.
    close(fd);
    std::string raw = tmpl;
    std::string command;
    if (player == Player::OpenMpt) {
        // Raw signed 16-bit mono, as the module plays once through.
        command = Program(player) +
                  " -q --batch --stdout --no-float --channels 1 --samplerate 44100 " +
                  Quoted(path) + " >" + Quoted(raw) + " 2>/dev/null";
    } else {
        // xmp's file driver writes raw points for a name it does not know as WAV.
        command = Program(player) + " -q -m -f 44100 -d file -o " + Quoted(raw) + " " +
                  Quoted(path) + " >/dev/null 2>&1";
    }
    // Waits until the player ends. The result is a wait status, not the plain exit code: on Linux
    // an exit code of 1 shows as 256.
    int status = system(command.c_str());
    std::ifstream in(raw, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string bytes = all.str();
    // Removed before the checks so that a failed render leaves no file behind either.
    unlink(raw.c_str());
    if (status != 0 || bytes.size() < 2) {
        *why = std::string(PlayerName(player)) + " did not render " + path + " (status " +
               std::to_string(status) + ")";
        return false;
    }
    // Low byte first; a lone last byte is dropped. The uint8_t casts keep a negative char from
    // spreading its sign over the high byte.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        points->push_back(int16_t(uint16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8)));
    }
    return true;
}

std::vector<double> NotePitches(const std::vector<int16_t> &points, double rate) {
    std::vector<double> pitches;
    // 882 points at 44100 Hz.
    const size_t gap = size_t(rate * 0.02);
    const int quiet = 64;
    size_t n = points.size();
    size_t i = 0;
    while (i < n) {
        while (i < n && std::abs(points[i]) <= quiet) {
            i++;
        }
        if (i >= n) {
            break;
        }
        size_t start = i, last = i;
        // Quiet points near a sine's zero crossings don't end the note, because each loud point
        // moves `last` on; only a full gap of quiet, or the end of the points, does.
        while (i < n && i - last < gap) {
            if (std::abs(points[i]) > quiet) {
                last = i;
            }
            i++;
        }
        size_t end = last + 1;
        // The middle of the note, clear of its attack and release.
        size_t from = start + (end - start) / 5, to = end - (end - start) / 5;
        double first = -1, latest = -1;
        int crossings = 0;
        for (size_t k = from + 1; k < to; k++) {
            // Only rising crossings count, one for each period of a sine.
            if (points[k - 1] < 0 && points[k] >= 0) {
                // The crossing is placed between the two points by a straight line: -100 followed
                // by 300 gives a quarter of a point after k - 1.
                double t =
                    double(k - 1) + double(-points[k - 1]) / double(points[k] - points[k - 1]);
                if (first < 0) {
                    first = t;
                } else {
                    crossings++;
                }
                latest = t;
            }
        }
        // The first crossing only starts the measure, so at least five are needed. Ten periods
        // over 1000 points at 44100 Hz give 441 Hz.
        pitches.push_back(crossings >= 4 ? rate * crossings / (latest - first) : 0);
    }
    return pitches;
}

// Positive when `hz` is the higher: 880 against 440 gives 1200. An unmeasured pitch of 0 gives
// minus infinity.
double CentsOff(double hz, double target) { return 1200 * std::log2(hz / target); }
