/*
 * Shows the update in a small native window on the calling thread, which polls the progress by
 * timer and can ask for a skip. After the delay, run_window builds the window, its controls and
 * the timer, then pumps messages. window_proc finds the ProgressWindow through the window's user
 * data and sends ticks to refresh() and the button or close box to skip_pressed(). The window is
 * destroyed by refresh() once a snapshot says finished, which also ends the message loop. What
 * passes between this thread and the updating one goes through UpdateProgress.
 */
#include "launcher/progress_view.hpp"

#include <windows.h>

#include <commctrl.h>

#include <optional>
#include <string>

#include "common/utf8.hpp"
#include "launcher/update_text.hpp"

namespace tarv::launcher {
namespace {

constexpr wchar_t WINDOW_CLASS[] = L"TarvUpdateProgress";
constexpr UINT_PTR REFRESH_TIMER = 1;
constexpr UINT REFRESH_MS = 100;
// The Skip button is the dialog's cancel: Escape presses it too.
constexpr int SKIP_ID = IDCANCEL;

// The layout at 96 dots per inch, scaled to the screen's.
constexpr int CLIENT_WIDTH = 440;
constexpr int MARGIN = 16;
constexpr int TEXT_HEIGHT = 20;
constexpr int GAP = 8;
constexpr int BAR_HEIGHT = 18;
constexpr int NOTES_HEIGHT = 120;
constexpr int BUTTON_WIDTH = 88;
constexpr int BUTTON_HEIGHT = 26;
constexpr int PERMILLE = 1000;

// Text that cannot be converted becomes a single "?" as a whole, so bad input costs a label and
// not the window.
std::wstring wide(std::string_view utf8) {
    const auto text = utf8_to_utf16(utf8);
    if (!text) return L"?";
    return std::wstring(text->begin(), text->end());
}

// An edit control breaks lines at CR LF only.
std::wstring with_crlf(std::string_view notes) {
    std::wstring out;
    for (const wchar_t c : wide(notes)) {
        // "a\nb" becomes "a\r\nb".
        if (c == L'\n') out += L'\r';
        out += c;
    }
    return out;
}

// Lives on run_window's stack while the window holds a plain pointer to it, so it must stay in
// place until the message loop has ended.
struct ProgressWindow {
    explicit ProgressWindow(UpdateProgress& p) : progress(p) {}

    UpdateProgress& progress;
    int dpi = 96;
    HFONT font = nullptr;
    HWND window = nullptr;
    HWND heading = nullptr;
    HWND bar = nullptr;
    HWND amount = nullptr;
    HWND notes = nullptr;
    HWND skip = nullptr;
    // What is on the screen, so a refresh only touches what changed.
    std::string shown_heading;
    std::string shown_amount;
    std::optional<int> shown_permille;
    bool notes_shown = false;
    bool skip_offered = true;

    // Scales a length given for 96 dpi: at 144 dpi a margin of 16 becomes 24 pixels.
    int px(int points) const { return MulDiv(points, dpi, 96); }

    // Needs `window` and `font` set beforehand. The control starts with no size until lay_out()
    // places it; for a child window the menu parameter carries the control's id.
    HWND child(const wchar_t* cls, DWORD style, int id = 0) {
        HWND h = CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
        if (h && font) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        return h;
    }

    void make_children() {
        // Without SS_NOPREFIX an "&" in the text would vanish and underline the letter after it.
        heading = child(L"STATIC", SS_LEFT | SS_NOPREFIX);
        bar = child(PROGRESS_CLASSW, 0);
        SendMessageW(bar, PBM_SETRANGE32, 0, PERMILLE);
        amount = child(L"STATIC", SS_LEFT | SS_NOPREFIX);
        notes = child(L"EDIT", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER);
        ShowWindow(notes, SW_HIDE);
        skip = child(L"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, SKIP_ID);
        SetWindowTextW(skip, wide(SKIP_BUTTON_TEXT).c_str());
    }

    // Places the controls top to bottom; the notes take room only once the
    // release has some.
    void lay_out() {
        const int width = px(CLIENT_WIDTH) - 2 * px(MARGIN);
        int y = px(MARGIN);
        MoveWindow(heading, px(MARGIN), y, width, px(TEXT_HEIGHT), TRUE);
        y += px(TEXT_HEIGHT) + px(GAP);
        MoveWindow(bar, px(MARGIN), y, width, px(BAR_HEIGHT), TRUE);
        y += px(BAR_HEIGHT) + px(GAP);
        MoveWindow(amount, px(MARGIN), y, width, px(TEXT_HEIGHT), TRUE);
        y += px(TEXT_HEIGHT) + px(GAP);
        if (notes_shown) {
            MoveWindow(notes, px(MARGIN), y, width, px(NOTES_HEIGHT), TRUE);
            y += px(NOTES_HEIGHT) + px(GAP);
        }
        MoveWindow(skip, px(CLIENT_WIDTH) - px(MARGIN) - px(BUTTON_WIDTH), y, px(BUTTON_WIDTH), px(BUTTON_HEIGHT),
                   TRUE);
        y += px(BUTTON_HEIGHT) + px(MARGIN);

        // `y` is now the client height: at 96 dpi 140 without the notes, 268 with them.
        // SetWindowPos takes the outer size, so the caption and borders are added first.
        RECT frame{0, 0, px(CLIENT_WIDTH), y};
        AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
        SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // Uses the work area, which leaves out the taskbar, and the window's outer size, so lay_out()
    // must have run before.
    void center() {
        RECT area{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        RECT own{};
        GetWindowRect(window, &own);
        const int w = own.right - own.left;
        const int h = own.bottom - own.top;
        SetWindowPos(window, nullptr, area.left + (area.right - area.left - w) / 2,
                     area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // Runs on each timer tick, once before the window is first shown, and right after an accepted
    // skip. Everything it displays comes from the one snapshot taken at the top.
    void refresh() {
        const ProgressSnapshot now = progress.snapshot();
        if (now.finished) {
            // WM_DESTROY is handled inside this call and posts the quit message. The controls are
            // gone when it returns, so nothing below may run.
            DestroyWindow(window);
            return;
        }
        if (const auto text = progress_heading(now); text != shown_heading) {
            SetWindowTextW(heading, wide(text).c_str());
            shown_heading = text;
        }
        if (const auto text = progress_amount(now); text != shown_amount) {
            SetWindowTextW(amount, wide(text).c_str());
            shown_amount = text;
        }
        const auto permille = progress_permille(now);
        if (permille != shown_permille) {
            // An absent value empties the bar; 250 fills a quarter of it.
            SendMessageW(bar, PBM_SETPOS, permille.value_or(0), 0);
            shown_permille = permille;
        }
        // Filled once only: setting the text again on a later tick would throw the reader back to
        // the top. notes_shown must be set before lay_out(), which reads it to make room.
        if (!notes_shown && !now.notes.empty()) {
            SetWindowTextW(notes, with_crlf(now.notes).c_str());
            ShowWindow(notes, SW_SHOWNA);
            notes_shown = true;
            lay_out();
        }
        // No skip while the renames run, nor a second one.
        const bool offer = !now.skip_requested && now.phase != ProgressPhase::installing;
        if (offer != skip_offered) {
            EnableWindow(skip, offer ? TRUE : FALSE);
            // The close box leads to skip_pressed() too, so it is greyed and restored together
            // with the button.
            EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | (offer ? MF_ENABLED : MF_GRAYED));
            skip_offered = offer;
        }
    }

    void skip_pressed() {
        // An accepted request is shown at once instead of at the next tick, up to 100 ms later.
        if (progress.request_skip()) refresh();
    }
};

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null for messages that arrive before WM_NCCREATE has stored the pointer, hence the checks of
    // `self` below.
    auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            // DefWindowProcW must still see this message; returning 0 here would make
            // CreateWindowExW fail.
            break;
        }
        case WM_TIMER:
            if (self && wparam == REFRESH_TIMER) self->refresh();
            return 0;
        case WM_COMMAND:
            if (self && LOWORD(wparam) == SKIP_ID) self->skip_pressed();
            return 0;
        case WM_CLOSE:
            // The close box skips; the window goes once the update has ended.
            if (self) self->skip_pressed();
            // Handing the message on to DefWindowProcW would destroy the window while the update
            // still runs.
            return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The caller owns the font and deletes it. On null, child() sends no WM_SETFONT and the controls
// keep the system's default font.
HFONT message_font() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

// Falls back to 96, at which px() leaves lengths unscaled.
int screen_dpi() {
    HDC screen = GetDC(nullptr);
    if (!screen) return 96;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

// False when the window could not be made.
bool run_window(UpdateProgress& progress) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = window_proc;
    cls.hInstance = instance;
    cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // A system colour given in place of a brush must be its index plus one.
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    cls.lpszClassName = WINDOW_CLASS;
    // The program's icon, from its resources, when it has one.
    cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    // The class stays registered after the window is gone, so a second call in the same process
    // finds it there and goes on.
    if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

    ProgressWindow state(progress);
    state.dpi = screen_dpi();
    state.font = message_font();
    // `&state` reaches window_proc as lpCreateParams. Without WS_VISIBLE the window stays hidden
    // until ShowWindow below, when its controls are filled and placed.
    state.window = CreateWindowExW(WS_EX_DLGMODALFRAME, WINDOW_CLASS, wide(PROGRESS_WINDOW_TITLE).c_str(),
                                   WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
                                   CW_USEDEFAULT, 0, 0, nullptr, nullptr, instance, &state);
    if (!state.window) {
        if (state.font) DeleteObject(state.font);
        return false;
    }
    // The order matters: lay_out() moves the controls made here, center() needs the resulting
    // size, and refresh() may lay out again for notes.
    state.make_children();
    state.lay_out();
    state.center();
    state.refresh();
    SetTimer(state.window, REFRESH_TIMER, REFRESH_MS, nullptr);
    ShowWindow(state.window, SW_SHOWNORMAL);
    SetForegroundWindow(state.window);

    MSG message;
    // GetMessageW returns 0 for the quit message, which ends the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab, Enter, Space and Escape as in a dialog.
        if (!IsDialogMessageW(state.window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // The controls draw with this font but do not own it, so it is deleted only after the loop.
    if (state.font) DeleteObject(state.font);
    return true;
}

}  // namespace

void show_update_progress(UpdateProgress& progress) {
    if (progress.wait_finished_for(PROGRESS_DELAY)) return;
    if (!run_window(progress)) progress.wait_finished();
}

}  // namespace tarv::launcher
