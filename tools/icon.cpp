// Build-time tool: the desktop icons, one PNG a size. Every size is a panel of the sample screen
// framing a black plot; from 128 pixels up the plot is the spectrum cut out of the picture of the
// sample screen (shrunk for 128), below that a bold drawing of it (three peaks, the fundamental's
// red line) that still reads at 16 pixels. Usage: icon SCREEN.png X Y OUTDIR   (X, Y: the
// spectrum's top left corner on the screen) writes OUTDIR/harmola-SIZE.png for each size.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <vector>

namespace {

const int Sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
const int SmallestCut = 128; // from here up the plot is the real spectrum

// The sample screen's palette roles (assets/palette.txt).
struct Rgb {
    double r, g, b;
};
const Rgb Rim = {14, 18, 28}, Face = {72, 92, 126}, FaceLight = {134, 156, 190}, Black = {0, 0, 0},
          Wave = {80, 220, 128}, Fundamental = {255, 76, 76};

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

bool ReadPicture(const char *path, Picture *p) {
    png_image in;
    memset(&in, 0, sizeof in);
    in.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&in, path)) {
        fprintf(stderr, "%s: %s\n", path, in.message);
        return false;
    }
    in.format = PNG_FORMAT_RGB;
    p->rgb.resize(PNG_IMAGE_SIZE(in));
    if (!png_image_finish_read(&in, nullptr, p->rgb.data(), 0, nullptr)) {
        fprintf(stderr, "%s: %s\n", path, in.message);
        return false;
    }
    p->width = int(in.width);
    p->height = int(in.height);
    return true;
}

// Inside a rounded square from `inset` to 1 - `inset` with corner radius `radius` (unit square).
bool InRounded(double u, double v, double inset, double radius) {
    double lo = inset + radius, hi = 1 - inset - radius;
    double du = u < lo ? lo - u : u > hi ? u - hi : 0;
    double dv = v < lo ? lo - v : v > hi ? v - hi : 0;
    if (u < inset || u > 1 - inset || v < inset || v > 1 - inset) {
        return false;
    }
    return du * du + dv * dv <= radius * radius;
}

// The frame's measures for a size: at least a pixel each, so small icons keep a visible edge.
struct Frame {
    double rim, face, plot; // where the rim, the panel and the plot begin, from the edge
    double radius;
};

Frame FrameOf(int size) {
    double px = 1.0 / size;
    Frame f;
    f.rim = 0.03;
    f.face = f.rim + std::fmax(px, 0.025);
    f.plot = f.face + std::fmax(2 * px, size >= SmallestCut ? 0.06 : 0.09);
    f.radius = 0.14;
    return f;
}

// The bold plot: three peaks falling off like harmonics on a floor, the fundamental's line
// through the first. Colour of a point of the unit square inside the plot.
Rgb BoldPlot(double u, double v, int size) {
    double px = 1.0 / size;
    const double floor = 0.80;
    const double at[3] = {0.32, 0.52, 0.70}, height[3] = {0.50, 0.34, 0.22};
    double halfBase = std::fmax(1.5 * px, 0.085);
    for (int k = 0; k < 3; k++) {
        double rise = floor - v;
        if (rise >= -0.02 && rise <= height[k]) {
            double half = halfBase * (1 - rise / height[k]);
            if (std::fabs(u - at[k]) <= std::fmax(half, 0.6 * px)) {
                return Wave;
            }
        }
    }
    if (v >= floor && v <= floor + std::fmax(1.2 * px, 0.05)) {
        return Wave;
    }
    if (v < floor && std::fabs(u - at[0]) <= std::fmax(0.55 * px, 0.025)) {
        return Fundamental;
    }
    return Black;
}

// The spectrum's square on the screen, as many pixels as the largest icon's plot.
int CutSize() {
    Frame f = FrameOf(Sizes[sizeof Sizes / sizeof Sizes[0] - 1]);
    int last = Sizes[sizeof Sizes / sizeof Sizes[0] - 1];
    return last - 2 * int(std::lround(f.plot * last));
}

// The plot's pixel (x, y) of `plotSize`: the brightest of the screen's pixels it covers, so that
// the spectrum's single points stay lit when the square is shrunk.
Rgb CutAt(const Picture &screen, int x0, int y0, int plotSize, int x, int y) {
    int cut = CutSize();
    int xa = x * cut / plotSize, xb = (x + 1) * cut / plotSize;
    int ya = y * cut / plotSize, yb = (y + 1) * cut / plotSize;
    Rgb best = Black;
    for (int sy = ya; sy < (yb > ya ? yb : ya + 1); sy++) {
        for (int sx = xa; sx < (xb > xa ? xb : xa + 1); sx++) {
            const uint8_t *p =
                &screen.rgb[(size_t(y0 + sy) * size_t(screen.width) + size_t(x0 + sx)) * 3];
            if (p[0] + p[1] + p[2] > best.r + best.g + best.b) {
                best = {double(p[0]), double(p[1]), double(p[2])};
            }
        }
    }
    return best;
}

bool WriteIcon(const char *path, int size, const std::vector<uint8_t> &rgba) {
    png_image out;
    memset(&out, 0, sizeof out);
    out.version = PNG_IMAGE_VERSION;
    out.width = png_uint_32(size);
    out.height = png_uint_32(size);
    out.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&out, path, 0, rgba.data(), size * 4, nullptr)) {
        fprintf(stderr, "%s: %s\n", path, out.message);
        return false;
    }
    return true;
}

// One icon: 4 x 4 points a pixel, averaged; outside the rounded square is transparent.
bool MakeIcon(const Picture &screen, int x0, int y0, int size, const char *path) {
    const int n = 4;
    Frame f = FrameOf(size);
    int plotFirst = int(std::lround(f.plot * size)), plotLast = size - 1 - plotFirst;
    int plotSize = plotLast - plotFirst + 1;
    if (size >= SmallestCut &&
        (x0 < 0 || y0 < 0 || x0 + CutSize() > screen.width || y0 + CutSize() > screen.height)) {
        fprintf(stderr, "the spectrum's square lies outside the picture\n");
        return false;
    }
    std::vector<uint8_t> rgba(size_t(size) * size_t(size) * 4);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            bool cut = size >= SmallestCut && x >= plotFirst && x <= plotLast && y >= plotFirst &&
                       y <= plotLast;
            Rgb sum = {0, 0, 0};
            int covered = 0;
            for (int sy = 0; sy < n; sy++) {
                for (int sx = 0; sx < n; sx++) {
                    double u = (x + (sx + 0.5) / n) / size, v = (y + (sy + 0.5) / n) / size;
                    if (!InRounded(u, v, f.rim, f.radius)) {
                        continue;
                    }
                    Rgb c = Rim;
                    if (InRounded(u, v, f.plot, f.radius * 0.5)) {
                        c = cut ? CutAt(screen, x0, y0, plotSize, x - plotFirst, y - plotFirst)
                                : BoldPlot(u, v, size);
                    } else if (InRounded(u, v, f.face, f.radius * 0.8)) {
                        // The panel's edge lit from the top left, as the screen's bevels are.
                        bool edge = !InRounded(u, v, f.face + 1.0 / size, f.radius * 0.8);
                        c = edge && u + v < 1 ? FaceLight : Face;
                    }
                    sum.r += c.r;
                    sum.g += c.g;
                    sum.b += c.b;
                    covered++;
                }
            }
            uint8_t *out = &rgba[(size_t(y) * size + x) * 4];
            if (covered > 0) {
                out[0] = uint8_t(std::lround(sum.r / covered));
                out[1] = uint8_t(std::lround(sum.g / covered));
                out[2] = uint8_t(std::lround(sum.b / covered));
            }
            out[3] = uint8_t(std::lround(255.0 * covered / (n * n)));
        }
    }
    return WriteIcon(path, size, rgba);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s SCREEN.png X Y OUTDIR\n", argv[0]);
        return 2;
    }
    Picture screen;
    if (!ReadPicture(argv[1], &screen)) {
        return 1;
    }
    int x0 = atoi(argv[2]), y0 = atoi(argv[3]);
    for (int size : Sizes) {
        char path[4096];
        snprintf(path, sizeof path, "%s/harmola-%d.png", argv[4], size);
        if (!MakeIcon(screen, x0, y0, size, path)) {
            return 1;
        }
    }
    return 0;
}
