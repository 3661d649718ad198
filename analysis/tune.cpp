// The analysis of the sample screen: DC removal, FFT, spectrum plot and the harmonic search.
#include "analysis/tune.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/fft.h"
#include "analysis/readout.h"
#include "graphics/coords.h"
#include "graphics/draw.h"
#include "graphics/msgbox.h"
#include "graphics/vesa2.h"
#include "pointer/timer.h"
#include "resources/zft.h"

void *(*Tune_Allocate)(size_t size) = malloc;

static const double Tune_MiddleC = 261.6255653;

static void Tune_Status(const char *first, const char *second) { MessageBox(first, second); }

// The frequency scale under the spectrum: one label a kilohertz up to half the sample rate.
static void Tune_FrequencyScale() {
    Vesa2_SetClipWindow(8, 459, 448, 467);
    Vesa2_BoxClip(8, 459, 448, 467, 0, Vesa2_LFB);
    int labels = int(SampleFreq / 2000.0);
    int spacing = Round(SampleFreq / 2000.0);
    for (int k = 1; k <= labels; k++) {
        Vesa2_DrawNumberClip(10 + (440 * (k - 1)) / spacing, 460, k, 0, 2, 0, &Font, 21, 0);
    }
}

static double Tune_Magnitude(const float *points, uint64_t i) {
    double re = points[2 * i], im = points[2 * i + 1];
    return sqrt(re * re + im * im);
}

// The harmonic product search; the bin of the fundamental, or 0 when none stands out.
static double Tune_Search(double *spectrum, const float *points, uint32_t n) {
    uint64_t half = n / 2;
    uint64_t active = half;  // bins at and above it are 0 for good
    double b = 0.0;
    for (int32_t h = 1;;) {
        if (h > 50) {
            return 0.0;
        }
        double maxVal = 0, compVal = 0;
        for (uint64_t i = 1; i < active; i++) {
            if (spectrum[i] > maxVal) {
                maxVal = spectrum[i];
                b = double(i);
            }
        }
        double near = b / 2.2;
        for (uint64_t i = 1; i < active; i++) {
            if (fabs(double(i) - b) >= near && spectrum[i] > compVal) {
                compVal = spectrum[i];
            }
        }
        if (20 * log10(maxVal / compVal) > 18) {
            return b;
        }
        h = h + 1;
        uint64_t limit = 0;  // the bins with 2 x i x h below half the bins
        for (uint64_t i = 0; i < active; i++) {
            if (2 * i * uint64_t(h) < half) {
                spectrum[i] *= Tune_Magnitude(points, i * uint64_t(h));
                limit = i + 1;
            } else {
                spectrum[i] = 0;
            }
        }
        active = limit;
    }
}

void Tune(SampleInfo *sample, uint32_t first, uint32_t last) {
    MouseSetPointer(0);
    Tune_FrequencyScale();
    Vesa2_SetClipWindow(0, 0, 639, 479);
    Vesa2_BoxClip(8, 226, 448, 456, 0, Vesa2_LFB);

    sample->Tuned = Tuned_Not;
    MouseSetPointer(1);
    ShowTuning(sample);
    MouseSetPointer(0);

    uint32_t length = last - first + 1;
    float sizeN = float(pow(2.0, ceil(log2(double(length)))));
    uint32_t n = uint32_t(sizeN);
    float *points = static_cast<float *>(Tune_Allocate(size_t(8) * n));
    if (points == nullptr) {
        Tune_Status("Not enough memory for the FFT data.", "Cannot tune the sample.");
        MouseSetPointer(1);
        return;
    }
    memset(points, 0, size_t(8) * n);
    size_t bins = n / 2 > 0 ? n / 2 : 1;
    double *spectrum = static_cast<double *>(Tune_Allocate(sizeof(double) * bins));
    if (spectrum == nullptr) {
        Tune_Status("Not enough memory for the spectrum analysis data.", "Cannot tune the sample.");
        free(points);
        MouseSetPointer(1);
        return;
    }

    Tune_Status("Removing possible DC bias...", "");
    MouseSetPointer(2);
    bool eightBit = sample->Kind == Kind_XI8 || sample->Kind == Kind_WAV8;
    for (uint32_t p = first; p <= last; p++) {
        int value = eightBit ? sample->Data[p] * 256 : sample->Data16[p];
        points[2 * size_t(p - first)] = float(value);
    }
    double positive = 0, negative = 0;
    for (uint32_t i = 0; i < length; i++) {
        float v = points[2 * size_t(i)];
        if (v > 0) {
            positive += v;
        } else if (v < 0) {
            negative += v;
        }
    }
    positive /= length;
    negative /= length;
    double mean = positive + negative;
    for (uint32_t i = 0; i < length; i++) {
        points[2 * size_t(i)] = float(points[2 * size_t(i)] - mean);
    }

    MouseSetPointer(0);
    Tune_Status("Computing the Fast Fourier Transform...", "");
    MouseSetPointer(2);
    FFT(points, n, +1);
    double maxMag = 0;
    for (uint32_t i = 0; i < n / 2; i++) {
        spectrum[i] = Tune_Magnitude(points, i);
        if (spectrum[i] > maxMag) {
            maxMag = spectrum[i];
        }
    }

    MouseSetPointer(0);
    Vesa2_SetViewPort(8, 226, 448, 456);
    Vesa2_SetRelCoords(0, -96, SampleFreq / 2, 0);
    for (uint32_t i = 0; i < n / 2; i++) {
        Vesa2_PutPixel(Vesa2_xPhys(i * SampleFreq / sizeN),
                       Vesa2_yPhys(20 * log10(spectrum[i] / maxMag)), 64, Vesa2_LFB);
    }
    Tune_Status("Search for the dominant...", "");
    MouseSetPointer(2);
    double b = Tune_Search(spectrum, points, n);

    MouseSetPointer(0);
    int marker = Vesa2_xPhys(b * SampleFreq / sizeN);
    Vesa2_BoxClip(marker, 226, marker, 456, 67, Vesa2_LFB);
    free(spectrum);
    free(points);

    if (b == 0) {
        Tune_Status("Cannot find a fundamental.", "The tuning of this sample won't be saved.");
        sample->Tuned = Tuned_Rejected;
    } else {
        sample->MeasuredFreq = b * SampleFreq / sizeN;
        double v = 12 * log2(Tune_MiddleC / sample->MeasuredFreq) + 48;
        if (v >= 0 && v < 120) {
            Tune_Status("Sample succesfully tuned.", "");
            sample->Tuned = Tuned_Done;
        } else {
            Tune_Status("Unacceptable tuning: out of the allowed range",
                        "The tuning of this sample won't be saved.");
            sample->Tuned = Tuned_Rejected;
        }
    }
    MouseSetPointer(1);
    ShowTuning(sample);
}
