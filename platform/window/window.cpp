/*
 * Puts a window and an event loop on top of SDL 2. The event loop comes first: it starts SDL's
 * video system, without which Window::create refuses. Each turn of the loop drains SDL's queue,
 * translates what it finds into the handler's own events, says when it is about to wait and sends
 * at most one redraw. A redraw request travels through the same queue as a registered SDL event,
 * and a flag kept with the window stops a second one from being queued while the first is on its
 * way. The graphics flag is set when an SDL window is created, so changing it means building a new
 * SDL window behind the same Window object.
 */
#include "platform/window/window.h"

#include <SDL.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace korvale::window {

namespace {

// SDL scancodes are USB HID usage ids, i.e. physical positions. Index = key code - 1.
constexpr std::array<SDL_Scancode, 97> scancode_of_code = {
    SDL_SCANCODE_A, SDL_SCANCODE_B, SDL_SCANCODE_C, SDL_SCANCODE_D, SDL_SCANCODE_E, SDL_SCANCODE_F,
    SDL_SCANCODE_G, SDL_SCANCODE_H, SDL_SCANCODE_I, SDL_SCANCODE_J, SDL_SCANCODE_K, SDL_SCANCODE_L,
    SDL_SCANCODE_M, SDL_SCANCODE_N, SDL_SCANCODE_O, SDL_SCANCODE_P, SDL_SCANCODE_Q, SDL_SCANCODE_R,
    SDL_SCANCODE_S, SDL_SCANCODE_T, SDL_SCANCODE_U, SDL_SCANCODE_V, SDL_SCANCODE_W, SDL_SCANCODE_X,
    SDL_SCANCODE_Y, SDL_SCANCODE_Z,
    SDL_SCANCODE_0, SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_3, SDL_SCANCODE_4, SDL_SCANCODE_5,
    SDL_SCANCODE_6, SDL_SCANCODE_7, SDL_SCANCODE_8, SDL_SCANCODE_9,
    SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_SPACE,
    SDL_SCANCODE_LSHIFT, SDL_SCANCODE_LCTRL, SDL_SCANCODE_LALT, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_RCTRL,
    SDL_SCANCODE_RALT, SDL_SCANCODE_RETURN, SDL_SCANCODE_TAB, SDL_SCANCODE_CAPSLOCK, SDL_SCANCODE_BACKSPACE,
    SDL_SCANCODE_INSERT, SDL_SCANCODE_DELETE, SDL_SCANCODE_HOME, SDL_SCANCODE_END, SDL_SCANCODE_PAGEUP,
    SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_MINUS, SDL_SCANCODE_EQUALS, SDL_SCANCODE_COMMA, SDL_SCANCODE_PERIOD,
    SDL_SCANCODE_SLASH, SDL_SCANCODE_BACKSLASH, SDL_SCANCODE_NONUSBACKSLASH, SDL_SCANCODE_SEMICOLON,
    SDL_SCANCODE_APOSTROPHE, SDL_SCANCODE_GRAVE, SDL_SCANCODE_LEFTBRACKET, SDL_SCANCODE_RIGHTBRACKET,
    SDL_SCANCODE_KP_0, SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_4,
    SDL_SCANCODE_KP_5, SDL_SCANCODE_KP_6, SDL_SCANCODE_KP_7, SDL_SCANCODE_KP_8, SDL_SCANCODE_KP_9,
    SDL_SCANCODE_KP_PLUS, SDL_SCANCODE_KP_MINUS, SDL_SCANCODE_KP_MULTIPLY, SDL_SCANCODE_KP_DIVIDE,
    SDL_SCANCODE_KP_PERIOD, SDL_SCANCODE_KP_ENTER,
    SDL_SCANCODE_F1, SDL_SCANCODE_F2, SDL_SCANCODE_F3, SDL_SCANCODE_F4, SDL_SCANCODE_F5, SDL_SCANCODE_F6,
    SDL_SCANCODE_F7, SDL_SCANCODE_F8, SDL_SCANCODE_F9, SDL_SCANCODE_F10, SDL_SCANCODE_F11, SDL_SCANCODE_F12,
};

// Scancode -> key code, 0 where the scancode has none.
constexpr std::array<std::uint8_t, SDL_NUM_SCANCODES> make_code_of_scancode() {
    // Zeroed first, so a scancode missing from the list reads as 0, which no real key code uses.
    std::array<std::uint8_t, SDL_NUM_SCANCODES> codes{};
    // The list's index plus one is the key code: SDL_SCANCODE_A is at index 0, so
    // codes[SDL_SCANCODE_A] becomes 1, and F12 at index 96 becomes 97. Reordering the list
    // renumbers the keys.
    for (std::size_t i = 0; i < scancode_of_code.size(); ++i)
        codes[static_cast<std::size_t>(scancode_of_code[i])] = static_cast<std::uint8_t>(i + 1);
    // The ISO keyboard's key left of Enter ("#~" on a UK layout) sits where the US backslash key does and
    // is the same "Backslash" position; some systems report it as a scancode of its own.
    codes[SDL_SCANCODE_NONUSHASH] = codes[SDL_SCANCODE_BACKSLASH];
    return codes;
}
constexpr std::array<std::uint8_t, SDL_NUM_SCANCODES> code_of_scancode = make_code_of_scancode();

// Works from the keycode, which follows the keyboard layout, unlike the key code, which follows
// the physical position. Keypad 4 means left with Num Lock off and falls through to `other` with
// it on.
KeyMeaning meaning_of(SDL_Keycode key, Uint16 mod) {
    // With Num Lock off the keypad's digit keys move the caret, as their second labels say.
    if ((mod & KMOD_NUM) == 0) {
        switch (key) {
            case SDLK_KP_4: return KeyMeaning::left;
            case SDLK_KP_6: return KeyMeaning::right;
            case SDLK_KP_7: return KeyMeaning::home;
            case SDLK_KP_1: return KeyMeaning::end;
            case SDLK_KP_0: return KeyMeaning::insert;
            case SDLK_KP_PERIOD: return KeyMeaning::del;
            default: break;
        }
    }
    switch (key) {
        case SDLK_ESCAPE: return KeyMeaning::escape;
        case SDLK_RETURN: return KeyMeaning::enter;
        case SDLK_LEFT: return KeyMeaning::left;
        case SDLK_RIGHT: return KeyMeaning::right;
        case SDLK_HOME: return KeyMeaning::home;
        case SDLK_END: return KeyMeaning::end;
        case SDLK_BACKSPACE: return KeyMeaning::backspace;
        case SDLK_DELETE: return KeyMeaning::del;
        case SDLK_INSERT: return KeyMeaning::insert;
        default: return KeyMeaning::other;
    }
}

// Keycodes below the scancode mask are the Unicode character the key types unmodified.
char32_t character_of(SDL_Keycode key) {
    // The mask bit marks keys without a character, such as arrows and function keys. Enter (13),
    // Tab (9), Backspace (8) and Delete (127) are below the mask but are controls, so they give 0
    // as well. The A key on a US layout gives 97, with Shift held or not.
    if ((key & SDLK_SCANCODE_MASK) != 0 || key < 32 || key == 127) return 0;
    return static_cast<char32_t>(key);
}

// The name under which each SDL window carries a pointer to its redraw_pending flag. It lets
// dispatch reach the flag from a bare window id.
constexpr const char* window_data_key = "korvale.window";

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Window

struct Window::Impl {
    // Owned, and null until creation succeeds. The destructor checks for that, so a failed create
    // can simply drop the Impl.
    SDL_Window* window = nullptr;
    Graphics graphics = Graphics::none;
    // SDL's window data holds this field's address, so the Impl must stay where it is in memory
    // while the window exists.
    bool redraw_pending = false;  // a redraw event is queued and not yet delivered
    std::uint32_t redraw_event = 0;

    ~Impl() {
        // After the loop has shut the video system down every window is gone already.
        if (window != nullptr && SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_DestroyWindow(window);
    }
};

namespace {
std::uint32_t redraw_event_type() {
    // Registered once per process; SDL hands out the same number for the life of the process.
    static const std::uint32_t type = SDL_RegisterEvents(1);
    return type;
}
}  // namespace

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Moving passes on the pointer to the Impl and leaves the Impl in place, so the flag's address
// held by SDL stays valid. The moved-from Window has no Impl, and its methods must not be called.
Window::Window(Window&&) noexcept = default;
Window& Window::operator=(Window&&) noexcept = default;
// Defaulted here rather than in the class, because destroying the unique_ptr needs the complete
// Impl.
Window::~Window() = default;

namespace {
// The flag goes into SDL_CreateWindow, both for a first window and for the one made by remake.
Uint32 graphics_flag(Graphics graphics) {
    switch (graphics) {
        case Graphics::none: return 0;
        case Graphics::vulkan: return SDL_WINDOW_VULKAN;
        case Graphics::opengl: return SDL_WINDOW_OPENGL;
    }
    return 0;
}
}  // namespace

// Takes both strings as arguments instead of asking SDL, so it depends on no global state. Any
// other driver name returns SDL's message unchanged.
std::string creation_error(std::string_view video_driver, std::string_view sdl_error) {
    // Without a display SDL falls back to a driver that draws nowhere, and its own words then speak of
    // that driver's missing graphics support rather than of the missing display.
    if (video_driver == "offscreen" || video_driver == "dummy")
        return "no display to open the window on (SDL's video driver is \"" + std::string(video_driver) +
               "\"; is DISPLAY or WAYLAND_DISPLAY set?): " + std::string(sdl_error);
    return std::string(sdl_error);
}

namespace {
Error window_failure() {
    // Null when no video driver is running; a string_view can't be made from null, hence the empty
    // string below.
    const char* driver = SDL_GetCurrentVideoDriver();
    return Error{creation_error(driver != nullptr ? driver : "", SDL_GetError())};
}
}  // namespace

Result<Window> Window::create(const WindowDesc& desc) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return Error{"the event loop is not made"};
    // With high-DPI allowed, the size in pixels can be larger than the size asked for here. Pixel
    // sizes therefore come from pixel_width and pixel_height, not from area.
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | graphics_flag(desc.graphics);
    flags |= desc.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    // Each side falls back by itself when it is zero or negative: 0 x 500 becomes 640 x 500.
    const int w = desc.width > 0 ? desc.width : 640;
    const int h = desc.height > 0 ? desc.height : 360;
    auto impl = std::make_unique<Impl>();
    impl->graphics = desc.graphics;
    const int x = desc.position ? (*desc.position)[0] : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
    const int y = desc.position ? (*desc.position)[1] : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
    impl->window = SDL_CreateWindow(desc.title.c_str(), x, y, w, h, flags);
    if (impl->window == nullptr) return window_failure();
    impl->redraw_event = redraw_event_type();
    // Links the SDL window to its flag before any redraw can be requested, so dispatch finds it
    // when the first one arrives.
    SDL_SetWindowData(impl->window, window_data_key, &impl->redraw_pending);
    if (desc.visible) SDL_RaiseWindow(impl->window);
    return Window(std::move(impl));
}

// The SDL_Window itself, still owned by this object. remake replaces it, so neither this pointer
// nor id() may be kept across that call.
void* Window::native_handle() const { return impl_->window; }
std::uint32_t Window::id() const { return SDL_GetWindowID(impl_->window); }
Graphics Window::graphics() const { return impl_->graphics; }

// Replaces the SDL window by one with other graphics support, carrying over title, place, size and
// state. The new window is made before the old one is destroyed, so on failure this object still
// holds a working window.
Status Window::remake(Graphics graphics) {
    if (graphics == impl_->graphics) return {};
    SDL_Window* old = impl_->window;
    // Read before the window is restored below, since restoring clears the maximised and minimised
    // flags that are needed again at the end.
    const Uint32 state = SDL_GetWindowFlags(old);
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(old, &x, &y);
    SDL_GetWindowSize(old, &w, &h);
    if ((state & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED)) != 0) {
        // The restored area, so that the new window comes back to it when un-maximised.
        SDL_RestoreWindow(old);
        SDL_GetWindowPosition(old, &x, &y);
        SDL_GetWindowSize(old, &w, &h);
    }
    const bool visible = (state & SDL_WINDOW_SHOWN) != 0;
    // Flags that can be passed straight to the new window. Maximised, minimised and fullscreen are
    // left out and applied after creation, when the window already has its restored area.
    const Uint32 keep = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_BORDERLESS |
                        SDL_WINDOW_ALWAYS_ON_TOP;
    Uint32 flags = (state & keep) | graphics_flag(graphics) | (visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
    SDL_Window* made = SDL_CreateWindow(SDL_GetWindowTitle(old), x, y, w, h, flags);
    if (made == nullptr) {
        // The old window was restored above just to measure it, so it goes back to how the user
        // had it.
        if ((state & SDL_WINDOW_MAXIMIZED) != 0) SDL_MaximizeWindow(old);
        if ((state & SDL_WINDOW_MINIMIZED) != 0) SDL_MinimizeWindow(old);
        return window_failure();
    }
    // Unlinks the flag from the old window, leaving the new one as its only holder.
    SDL_SetWindowData(old, window_data_key, nullptr);
    SDL_DestroyWindow(old);
    impl_->window = made;
    impl_->graphics = graphics;
    SDL_SetWindowData(made, window_data_key, &impl_->redraw_pending);
    if ((state & SDL_WINDOW_MAXIMIZED) != 0) SDL_MaximizeWindow(made);
    if ((state & SDL_WINDOW_MINIMIZED) != 0) SDL_MinimizeWindow(made);
    // The desktop-fullscreen constant includes the plain fullscreen bit, so the test catches both
    // modes, and the masked value passes on whichever was set.
    if ((state & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        SDL_SetWindowFullscreen(made, state & SDL_WINDOW_FULLSCREEN_DESKTOP);
    if (visible && (state & SDL_WINDOW_MINIMIZED) == 0) SDL_RaiseWindow(made);
    // A redraw queued for the old window is dropped with it: ask again for the new one.
    if (impl_->redraw_pending) {
        // request_redraw returns at once while the flag is set, so without this line the new
        // window would get no redraw event.
        impl_->redraw_pending = false;
        request_redraw();
    }
    return {};
}

// Drawable size in pixels, which differs from area() on a scaled display: a window 640 wide at a
// scale of 2 gives 1280.
std::uint32_t Window::pixel_width() const {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(impl_->window, &w, &h);
    return static_cast<std::uint32_t>(w < 0 ? 0 : w);
}

std::uint32_t Window::pixel_height() const {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(impl_->window, &w, &h);
    return static_cast<std::uint32_t>(h < 0 ? 0 : h);
}

// Position and size in SDL's window coordinates, for the client area without the frame;
// frame_borders gives what lies around it.
DesktopArea Window::area() const {
    DesktopArea a;
    SDL_GetWindowPosition(impl_->window, &a.x, &a.y);
    SDL_GetWindowSize(impl_->window, &a.width, &a.height);
    return a;
}

FrameBorders Window::frame_borders() const {
    FrameBorders b;
    // Some systems can't tell the border sizes, and the caller then gets a default FrameBorders
    // instead of an error.
    if (SDL_GetWindowBordersSize(impl_->window, &b.top, &b.left, &b.bottom, &b.right) != 0) return {};
    return b;
}

// Takes the same coordinates that area() returns, so a saved area can be passed back as it is.
void Window::set_area(const DesktopArea& area) {
    SDL_SetWindowSize(impl_->window, area.width, area.height);
    SDL_SetWindowPosition(impl_->window, area.x, area.y);
}

// The first display's area less what the system reserves, such as a taskbar or dock. It needs the
// video system, just as Window::create does.
Result<DesktopArea> usable_display_area() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return Error{"the event loop is not made"};
    SDL_Rect r{};
    if (SDL_GetDisplayUsableBounds(0, &r) != 0) return Error{SDL_GetError()};
    return DesktopArea{.x = r.x, .y = r.y, .width = r.w, .height = r.h};
}

// Any number of calls before delivery leave one event in the queue. dispatch clears the flag
// before the handler draws, so a request made while drawing queues a new redraw rather than being
// lost.
void Window::request_redraw() {
    if (impl_->redraw_pending) return;
    SDL_Event e{};
    e.type = impl_->redraw_event;
    e.user.windowID = SDL_GetWindowID(impl_->window);
    // SDL returns 1 only if the event was really queued. On failure the flag stays false, so a
    // later call can try again.
    if (SDL_PushEvent(&e) == 1) impl_->redraw_pending = true;
}

// SDL has one cursor state for the whole process, so this affects the cursor over every window.
void Window::set_cursor_visible(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

Status Window::set_cursor_grab(CursorGrab grab) {
    switch (grab) {
        // Undoes both kinds of grab, so the caller needn't know which one was in force.
        case CursorGrab::none:
            SDL_SetRelativeMouseMode(SDL_FALSE);
            SDL_SetWindowMouseGrab(impl_->window, SDL_FALSE);
            return {};
        case CursorGrab::locked:
            // Relative mode hides the cursor and reports movement only; dispatch then sends
            // RawMotion without CursorMoved.
            if (SDL_SetRelativeMouseMode(SDL_TRUE) != 0) return Error{SDL_GetError()};
            return {};
        case CursorGrab::confined:
            SDL_SetWindowMouseGrab(impl_->window, SDL_TRUE);
            // SDL_SetWindowMouseGrab returns nothing, so the state is read back to learn whether
            // the grab took hold.
            if (SDL_GetWindowMouseGrab(impl_->window) != SDL_TRUE) return Error{"the cursor can't be confined"};
            return {};
    }
    return {};
}

// Tries the stronger grab first and returns the one that was obtained. An empty Status means
// success, so the negated tests below are the cases that worked. CursorGrab::none after asking for
// a grab means that both were refused.
CursorGrab Window::grab_cursor(bool grab) {
    if (!grab) {
        static_cast<void>(set_cursor_grab(CursorGrab::none));
        return CursorGrab::none;
    }
    if (!set_cursor_grab(CursorGrab::locked)) return CursorGrab::locked;
    if (!set_cursor_grab(CursorGrab::confined)) return CursorGrab::confined;
    return CursorGrab::none;
}

void Window::raise() { SDL_RaiseWindow(impl_->window); }

// ---------------------------------------------------------------------------------------------------------
// EventLoop

struct EventLoop::Impl {
    // Set in the first turn, so Resumed is sent once and ahead of every other event.
    bool resumed = false;
    // Stays true once the handler has asked to exit; from then on run returns an error and pump
    // returns false.
    bool exited = false;

    // Windows that outlive the loop are covered by Window::Impl's destructor, which checks whether
    // video is still running before it touches SDL.
    ~Impl() { SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS); }

    // Hands one SDL event to the handler as zero or more events. Returns whether a redraw was asked.
    bool dispatch(SDL_Event& e, EventHandler& handler, LoopHandle& loop) {
        switch (e.type) {
            // By default SDL follows the closing of the last window with SDL_QUIT, so one click
            // can bring CloseRequested twice unless the handler exits at the first.
            case SDL_QUIT:
                handler.handle_event(event::CloseRequested{}, loop);
                return false;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: handler.handle_event(event::CloseRequested{}, loop); break;
                    case SDL_WINDOWEVENT_FOCUS_LOST: handler.handle_event(event::FocusLost{}, loop); break;
                    case SDL_WINDOWEVENT_LEAVE: handler.handle_event(event::CursorLeft{}, loop); break;
                    case SDL_WINDOWEVENT_SIZE_CHANGED: {
                        // The event carries the size in window coordinates, so the pixel size is
                        // asked for instead. If the window has gone in the meantime, the handler
                        // gets 0 x 0.
                        int w = 0, h = 0;
                        if (SDL_Window* win = SDL_GetWindowFromID(e.window.windowID))
                            SDL_GetWindowSizeInPixels(win, &w, &h);
                        handler.handle_event(event::Resized{static_cast<std::uint32_t>(w < 0 ? 0 : w),
                                                            static_cast<std::uint32_t>(h < 0 ? 0 : h)},
                                             loop);
                        break;
                    }
                    // The system needs the contents drawn again. This only reports it to turn,
                    // which merges it with the other redraw requests.
                    case SDL_WINDOWEVENT_EXPOSED: return true;
                    default: break;
                }
                return false;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                KeyEvent k;
                const SDL_Scancode sc = e.key.keysym.scancode;
                // Checked against the table's bounds before use. Escape isn't in the table, so it
                // arrives with code 0 and is told by its meaning.
                k.code = (sc >= 0 && sc < SDL_NUM_SCANCODES) ? code_of_scancode[static_cast<std::size_t>(sc)] : 0;
                k.meaning = meaning_of(e.key.keysym.sym, e.key.keysym.mod);
                k.character = character_of(e.key.keysym.sym);
                k.pressed = e.type == SDL_KEYDOWN;
                k.repeat = e.key.repeat != 0;
                if (k.pressed) {
                    // SDL reports the typed text as a separate event right behind the key that typed it.
                    SDL_PumpEvents();
                    SDL_Event next;
                    // Looks at the very next event of any type, without removing it. Text that
                    // doesn't follow directly is therefore not credited to this key.
                    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
                        next.type == SDL_TEXTINPUT) {
                        // Now taken off the queue, since its text goes out with the key event.
                        SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
                        k.text = next.text.text;
                    }
                }
                handler.handle_event(event::Key{std::move(k)}, loop);
                return false;
            }
            case SDL_MOUSEMOTION:
                // One SDL event can become two: the relative movement, then the position. The
                // position is skipped if the handler asked to exit during the first call.
                if (e.motion.xrel != 0 || e.motion.yrel != 0)
                    handler.handle_event(event::RawMotion{double(e.motion.xrel), double(e.motion.yrel)}, loop);
                if (SDL_GetRelativeMouseMode() == SDL_FALSE && !loop.exiting())
                    handler.handle_event(event::CursorMoved{double(e.motion.x), double(e.motion.y)}, loop);
                return false;
            case SDL_MOUSEWHEEL: {
                float dy = e.wheel.preciseY;
                float dx = e.wheel.preciseX;
                // With flipped ("natural") scrolling SDL reports the signs reversed. Turning them
                // back gives one direction for all settings: a flipped -1.0 becomes 1.0.
                if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                    dy = -dy;
                    dx = -dx;
                }
                handler.handle_event(event::Wheel{dx, dy, true}, loop);
                return false;
            }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                MouseButton b = MouseButton::other;
                switch (e.button.button) {
                    case SDL_BUTTON_LEFT: b = MouseButton::left; break;
                    case SDL_BUTTON_RIGHT: b = MouseButton::right; break;
                    case SDL_BUTTON_MIDDLE: b = MouseButton::middle; break;
                    case SDL_BUTTON_X1: b = MouseButton::back; break;
                    case SDL_BUTTON_X2: b = MouseButton::forward; break;
                    default: break;
                }
                handler.handle_event(event::Button{b, e.type == SDL_MOUSEBUTTONDOWN}, loop);
                return false;
            }
            default:
                // The type is a number handed out at run time, so it can't be a case label.
                if (e.type == redraw_event_type()) {
                    // The window may have been destroyed since the request, and then there is no
                    // flag to clear.
                    if (SDL_Window* win = SDL_GetWindowFromID(e.user.windowID)) {
                        if (auto* pending = static_cast<bool*>(SDL_GetWindowData(win, window_data_key)))
                            *pending = false;
                    }
                    return true;
                }
                return false;
        }
    }

    // One turn; `wait` blocks for the next event when nothing is due.
    bool turn(EventHandler& handler, bool wait) {
        // New for each turn; a request to exit is carried beyond the turn by `exited`. The
        // repeated exiting() checks keep further events from a handler that has asked to stop.
        LoopHandle loop;
        if (!resumed) {
            resumed = true;
            handler.handle_event(event::Resumed{}, loop);
        }
        // Collects all requests of this turn into a single RedrawRequested. In the loops below
        // dispatch stands left of the ||, because on the right it would be skipped, and its event
        // lost, as soon as redraw was true.
        bool redraw = false;
        SDL_Event e;
        while (!loop.exiting() && SDL_PollEvent(&e) == 1) redraw = dispatch(e, handler, loop) || redraw;
        if (!loop.exiting()) handler.handle_event(event::AboutToWait{}, loop);
        if (!loop.exiting()) {
            // A request made just now by about_to_wait is queued: take it in this turn.
            SDL_PumpEvents();
            // Takes only redraw events. Input that arrived in the meantime stays queued for the
            // next turn.
            const std::uint32_t type = redraw_event_type();
            while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, type, type) == 1) redraw = dispatch(e, handler, loop) || redraw;
        }
        // Sent last, so the handler draws with all of this turn's input already applied.
        if (!loop.exiting() && redraw) handler.handle_event(event::RedrawRequested{}, loop);
        // The null pointer leaves the event in the queue for the next turn to poll. The wait ends
        // after 10 ms at the latest, so AboutToWait keeps coming in an idle window. A turn that
        // has drawn doesn't wait.
        if (!loop.exiting() && !redraw && wait) SDL_WaitEventTimeout(nullptr, 10);
        exited = loop.exiting();
        return !exited;
    }
};

EventLoop::EventLoop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EventLoop::EventLoop(EventLoop&&) noexcept = default;
EventLoop& EventLoop::operator=(EventLoop&&) noexcept = default;
EventLoop::~EventLoop() = default;

Result<EventLoop> EventLoop::create() {
    // The hints are set before SDL is initialised, as some are read only then. This one stops SDL
    // from turning SIGINT and SIGTERM into SDL_QUIT.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The click that brings the window to the front is also delivered as a button event.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Window sizes are logical: scaled by the display's scale factor where the system has one.
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return Error{SDL_GetError()};
    // SDL sends SDL_TEXTINPUT only while text input is on, and the key events take their text from
    // it.
    SDL_StartTextInput();
    // The Impl is made only after initialisation succeeded, so its destructor shuts down exactly
    // what was started here.
    return EventLoop(std::make_unique<Impl>());
}

// Blocks until the handler asks to exit. A loop runs to its end once; a second call returns an
// error without calling the handler.
Status EventLoop::run(EventHandler& handler) {
    if (impl_->exited) return Error{"the event loop has already ended"};
    while (impl_->turn(handler, true)) {
    }
    return {};
}

// A single turn without waiting, for a caller that has a loop of its own. False means the loop has
// ended, in this call or an earlier one.
bool EventLoop::pump(EventHandler& handler) {
    if (impl_->exited) return false;
    return impl_->turn(handler, false);
}

}  // namespace korvale::window
