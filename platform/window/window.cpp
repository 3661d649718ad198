// The window backend: the emulated PC in an SDL window. The program runs on a thread of its own,
// the timer ticks on another, and the main thread pumps the window's events into the mouse and
// keyboard and presents the screen about 60 times a second. The window opens only when the
// program first needs a screen, so that a run that only prints (--help) opens none.
#include <SDL.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/host.h"
#include "platform/pc/pc.h"
#include "platform/textfont.h"
#include "platform/window/sound.h"

enum { Win_FrameMs = 16 };

static struct {
    std::atomic<bool> programDone;
    std::atomic<bool> quitRequested; // the window was closed: the program is led out
    std::atomic<bool> backClicked;   // the Back click for a closed window was given
    std::atomic<bool> ticking;
    std::atomic<bool> screenOpen; // the window is up
    int status;
    // The program's first wait for a person, its end and the window's opening, under openLock.
    std::mutex openLock;
    std::condition_variable openChanged;
    bool screenWanted;
    std::mutex tickLock;
    std::condition_variable ticked;
    uint32_t ticks; // under tickLock
} Win;

// ---- the program's waits ----

// A program that waits for a person needs the window: it waits until the window is up.
static void Win_NeedScreen() {
    if (Win.screenOpen) {
        return;
    }
    std::unique_lock<std::mutex> hold(Win.openLock);
    Win.screenWanted = true;
    Win.openChanged.notify_all();
    Win.openChanged.wait(hold, [] { return Win.screenOpen.load(); });
}

void Host_WaitForKey() {
    Win_NeedScreen();
    while (!Pc_KeyWaitFor(50)) {
        if (Win.quitRequested) {
            Pc_KeyPush(0x1B, 0x01); // Esc: out of the file selector, or past a message
        }
    }
}

void Host_WaitForTick() {
    Win_NeedScreen();
    if (Win.quitRequested && !Win.backClicked.exchange(true)) {
        int x, y;
        ProgramLeavePoint(&x, &y); // Back on the sample screen
        Pc_MouseMove(x, y);
        Pc_MouseButtons(1);
        Pc_MouseButtons(0);
    }
    std::unique_lock<std::mutex> hold(Win.tickLock);
    uint32_t seen = Win.ticks;
    Win.ticked.wait_for(hold, std::chrono::milliseconds(100), [&] { return Win.ticks != seen; });
}

// ---- the timer: absolute deadlines at the PIT's rate ----

static void Win_TickThread() {
    using Clock = std::chrono::steady_clock;
    uint32_t divisor = Pc_TimerDivisor();
    Clock::time_point start = Clock::now();
    uint64_t n = 0;
    while (Win.ticking) {
        if (Pc_TimerDivisor() != divisor) {
            divisor = Pc_TimerDivisor();
            start = Clock::now();
            n = 0;
        }
        n++;
        Clock::time_point deadline =
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(double(n) * divisor / 1193180.0));
        std::this_thread::sleep_until(deadline);
        if (Clock::now() - deadline > std::chrono::milliseconds(200)) {
            start = Clock::now(); // the machine stalled: do not catch up with a burst
            n = 0;
        }
        Pc_TimerTick();
        {
            std::lock_guard<std::mutex> hold(Win.tickLock);
            Win.ticks++;
        }
        Win.ticked.notify_all();
    }
}

// ---- presenting ----

struct Win_Screen {
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *graphics; // 640 x 480
    SDL_Texture *text;     // 640 x 400
    uint16_t mode;
    uint8_t lastFrame[Pc_ScreenWidth * Pc_ScreenHeight];
    uint8_t lastDac[768];
    uint8_t lastCells[4000];
    uint32_t textPicture[TextFont_Width * TextFont_Height];
    int lastCursor;
    bool fresh;   // nothing shown yet in this mode
    bool exposed; // the window needs painting again
};

static Win_Screen Screen;

// Each draw converts the screen into its texture when it changed; true if it did.
static bool Win_DrawGraphics(Win_Screen *s) {
    uint8_t dac[768];
    Pc_ReadDac(dac);
    const uint8_t *fb = Pc_FrameBuffer();
    if (!s->fresh && memcmp(dac, s->lastDac, 768) == 0 &&
        memcmp(fb, s->lastFrame, sizeof s->lastFrame) == 0) {
        return false;
    }
    memcpy(s->lastDac, dac, 768);
    memcpy(s->lastFrame, fb, sizeof s->lastFrame);
    uint32_t table[256];
    for (int i = 0; i < 256; i++) {
        uint32_t r = Pc_DacTo8Bits(dac[3 * i]), g = Pc_DacTo8Bits(dac[3 * i + 1]),
                 b = Pc_DacTo8Bits(dac[3 * i + 2]);
        table[i] = 0xFF000000u | r << 16 | g << 8 | b;
    }
    void *pixels;
    int pitch;
    if (SDL_LockTexture(s->graphics, nullptr, &pixels, &pitch) != 0) {
        return false;
    }
    for (int y = 0; y < Pc_ScreenHeight; y++) {
        uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(pixels) + y * pitch);
        const uint8_t *src = s->lastFrame + y * Pc_ScreenWidth;
        for (int x = 0; x < Pc_ScreenWidth; x++) {
            row[x] = table[src[x]];
        }
    }
    SDL_UnlockTexture(s->graphics);
    return true;
}

// Redraws only the cells that changed (the blinking cursor's among them) and hands the texture
// only the rows that hold them.
static bool Win_DrawText(Win_Screen *s) {
    uint8_t cells[4000];
    int column, row;
    Pc_ReadText(cells, &column, &row);
    bool blinkOn = (SDL_GetTicks() / 500) % 2 == 0; // every present costs: a calm blink
    int cursor = blinkOn ? row * 80 + column : -1;
    int firstRow = 25, lastRow = -1;
    for (int i = 0; i < 2000; i++) {
        bool wasCursor = i == s->lastCursor, isCursor = i == cursor;
        if (s->fresh || wasCursor != isCursor || cells[2 * i] != s->lastCells[2 * i] ||
            cells[2 * i + 1] != s->lastCells[2 * i + 1]) {
            TextFont_DrawCell(s->textPicture, i, cells[2 * i], cells[2 * i + 1], isCursor);
            firstRow = i / 80 < firstRow ? i / 80 : firstRow;
            lastRow = i / 80;
        }
    }
    memcpy(s->lastCells, cells, 4000);
    s->lastCursor = cursor;
    if (lastRow < 0) {
        return false;
    }
    SDL_Rect rows = {0, firstRow * 16, TextFont_Width, (lastRow - firstRow + 1) * 16};
    SDL_UpdateTexture(s->text, &rows, s->textPicture + firstRow * 16 * TextFont_Width,
                      TextFont_Width * 4);
    return true;
}

static void Win_Present(Win_Screen *s) {
    uint16_t mode = Pc_VideoMode();
    if (mode != s->mode) {
        s->mode = mode;
        s->fresh = true;
        bool text = mode == 0x0003;
        SDL_RenderSetLogicalSize(s->renderer, 640,
                                 text ? int(TextFont_Height) : int(Pc_ScreenHeight));
        SDL_ShowCursor(text ? SDL_ENABLE : SDL_DISABLE); // the program draws its own pointer
    }
    bool changed = mode == 0x0003 ? Win_DrawText(s) : Win_DrawGraphics(s);
    bool again = s->fresh || s->exposed;
    s->fresh = false;
    s->exposed = false;
    if (!changed && !again) {
        return; // an idle screen costs nothing
    }
    SDL_SetRenderDrawColor(s->renderer, 0, 0, 0, 255);
    SDL_RenderClear(s->renderer);
    SDL_RenderCopy(s->renderer, mode == 0x0003 ? s->text : s->graphics, nullptr, nullptr);
    SDL_RenderPresent(s->renderer);
}

// ---- input ----

static uint16_t Win_Buttons;

static void Win_Event(const SDL_Event &e) {
    switch (e.type) {
    case SDL_WINDOWEVENT:
        Screen.exposed = true;
        break;
    case SDL_QUIT:
        Win.quitRequested = true;
        break;
    case SDL_MOUSEMOTION:
        Pc_MouseMove(e.motion.x, e.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        uint16_t bit = e.button.button == SDL_BUTTON_LEFT     ? 1
                       : e.button.button == SDL_BUTTON_RIGHT  ? 2
                       : e.button.button == SDL_BUTTON_MIDDLE ? 4
                                                              : 0;
        Pc_MouseMove(e.button.x, e.button.y);
        Win_Buttons = e.type == SDL_MOUSEBUTTONDOWN ? uint16_t(Win_Buttons | bit)
                                                    : uint16_t(Win_Buttons & ~bit);
        Pc_MouseButtons(Win_Buttons); // queued: no click is lost however short
        break;
    }
    case SDL_KEYDOWN:
        switch (e.key.keysym.sym) {
        case SDLK_UP:
            Pc_KeyPush(0, Pc_ScanUp);
            break;
        case SDLK_DOWN:
            Pc_KeyPush(0, Pc_ScanDown);
            break;
        case SDLK_LEFT:
            Pc_KeyPush(0, Pc_ScanLeft);
            break;
        case SDLK_RIGHT:
            Pc_KeyPush(0, Pc_ScanRight);
            break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            Pc_KeyPush(0x0D, 0x1C);
            break;
        case SDLK_ESCAPE:
            Pc_KeyPush(0x1B, 0x01);
            break;
        default:
            break;
        }
        break;
    case SDL_TEXTINPUT:
        for (const char *p = e.text.text; *p != 0; p++) {
            if (*p >= 0x20 && *p < 0x7F) {
                Pc_KeyPush(uint8_t(*p), 0);
            }
        }
        break;
    default:
        break;
    }
}

// The largest whole factor of 640 x 480 that fits the desktop, at least 1.
static int Win_Scale() {
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) {
        return 1;
    }
    int f = usable.w / 640 < usable.h / 480 ? usable.w / 640 : usable.h / 480;
    return f < 1 ? 1 : f;
}

static void Win_NoDisplay(const char *why) {
    fputs("\nThis program requires VESA 2.0\n\n", stdout);
    fflush(stdout);
    fprintf(stderr, "harmola: no display: %s\n", why);
}

// Until the program waits for a person, sets a graphics mode or ends. True when it wants a screen.
static bool Win_AwaitScreen(uint16_t powerOnMode) {
    std::unique_lock<std::mutex> hold(Win.openLock);
    while (!Win.programDone && !Win.screenWanted && Pc_VideoMode() == powerOnMode) {
        Win.openChanged.wait_for(hold, std::chrono::milliseconds(Win_FrameMs));
    }
    return !Win.programDone;
}

// The display, the window, its renderer and textures; false (having said why) without them.
static bool Win_OpenScreen(Win_Screen *screen) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        Win_NoDisplay(SDL_GetError());
        return false;
    }
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver == nullptr ||
        ((strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0) && asked == nullptr)) {
        Win_NoDisplay("no X server or Wayland compositor");
        return false;
    }
    int scale = Win_Scale();
    screen->window = SDL_CreateWindow("Harmola 1.0", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      640 * scale, 480 * scale, SDL_WINDOW_RESIZABLE);
    if (screen->window != nullptr) {
        screen->renderer = SDL_CreateRenderer(screen->window, -1, 0);
    }
    if (screen->renderer != nullptr) {
        screen->graphics = SDL_CreateTexture(screen->renderer, SDL_PIXELFORMAT_ARGB8888,
                                             SDL_TEXTUREACCESS_STREAMING, 640, 480);
        screen->text = SDL_CreateTexture(screen->renderer, SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STATIC, 640, TextFont_Height);
    }
    if (screen->graphics == nullptr || screen->text == nullptr) {
        Win_NoDisplay(SDL_GetError());
        return false;
    }
    SDL_RenderSetIntegerScale(screen->renderer, SDL_FALSE);
    screen->mode = 0xFFFF;
    SDL_StartTextInput();
    return true;
}

int main(int argc, char **argv) {
    Pc_Reset();
    uint16_t powerOnMode = Pc_VideoMode();
    static char path[4096];
    if (Pc_ProgramPath(path, sizeof path) == 0) {
        argv[0] = path;
    }
    Win.ticking = true;
    std::thread ticker(Win_TickThread);
    std::thread program([argc, argv] {
        int status = ProgramMain(argc, argv);
        std::lock_guard<std::mutex> hold(Win.openLock);
        Win.status = status;
        Win.programDone = true;
        Win.openChanged.notify_all();
    });

    Win_Screen &screen = Screen;
    if (Win_AwaitScreen(powerOnMode)) {
        if (!Win_OpenScreen(&screen)) {
            // The program waits for a screen that will never come: the process ends here.
            fflush(stdout);
            fflush(stderr);
            std::_Exit(1);
        }
        {
            std::lock_guard<std::mutex> hold(Win.openLock);
            Win.screenOpen = true;
            Win.openChanged.notify_all();
        }
        Uint32 next = SDL_GetTicks();
        while (!Win.programDone) {
            SDL_Event e;
            Uint32 now = SDL_GetTicks();
            int wait = int(next - now);
            if (wait > 0 && SDL_WaitEventTimeout(&e, wait)) {
                Win_Event(e);
            }
            while (SDL_PollEvent(&e)) {
                Win_Event(e);
            }
            WinSound_Poll();
            if (SDL_TICKS_PASSED(SDL_GetTicks(), next)) {
                Win_Present(&screen);
                next = SDL_GetTicks() + Win_FrameMs;
            }
        }
    }
    program.join();
    WinSound_Close();
    Win.ticking = false;
    ticker.join();
    if (Win.screenOpen) {
        SDL_DestroyTexture(screen.text);
        SDL_DestroyTexture(screen.graphics);
        SDL_DestroyRenderer(screen.renderer);
        SDL_DestroyWindow(screen.window);
        SDL_Quit();
    }
    return Win.status;
}
