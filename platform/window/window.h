#pragma once
// The window and its event loop.
//
// One `EventLoop` is made on the main thread and run with an `EventHandler`; every event of the
// program reaches the handler through it, one call per event, on the main thread. The loop says
// `resumed` once when it starts, then in each turn: the window and device events that arrived,
// `about_to_wait`, and `redraw_requested` when a redraw was asked for since the last one. It ends when
// the handler calls `LoopHandle::exit` (or `run` fails).
//
// Keys are reported by physical position: `KeyEvent::code` is the key's one-byte code 1..97 in the
// order of the input-code key table (A..Z, 0..9, arrows, Space, the modifiers, Enter ... F12), the same
// on every layout; keys outside that table report code 0. Besides the position a key event carries
// what the key means under the current layout (`meaning`, `character`) and the text it typed.
//
// A `Window` is a move-only owner of one top-level window, made for one graphics interface (none,
// Vulkan or OpenGL: the system refuses a window made for both). `remake` replaces it with a window for
// another interface, keeping its size, position, title and state; `native_handle` hands the
// underlying SDL_Window* to the GPU layer.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace korvale::window {

// What a key means under the current layout, for text editing; `other` covers every other key.
enum class KeyMeaning : std::uint8_t {
    other,
    escape,
    enter,
    left,
    right,
    home,
    end,
    backspace,
    del,
    insert,
};

struct KeyEvent {
    std::uint8_t code = 0;  // physical position 1..97 (input-code key table), 0 for a key outside it
    KeyMeaning meaning = KeyMeaning::other;
    char32_t character = 0;  // the character the key types without modifiers (layout-aware), 0 for none
    std::string text;        // UTF-8 text the key typed with the current modifiers and layout; may be empty
    bool pressed = false;    // down (true) or up (false)
    bool repeat = false;     // a repeat of a key being held down
};

enum class MouseButton : std::uint8_t { left, right, middle, back, forward, other };

namespace event {
struct Resumed {};
struct AboutToWait {};
struct Resized {
    std::uint32_t width = 0;  // inner size in pixels
    std::uint32_t height = 0;
};
struct CloseRequested {};
struct FocusLost {};
struct Key {
    KeyEvent key;
};
struct CursorMoved {
    double x = 0;  // window pixels from the inner top-left corner
    double y = 0;
};
struct CursorLeft {};
struct Wheel {
    float dx = 0;  // lines when `in_lines`, else pixels; positive y is up
    float dy = 0;
    bool in_lines = true;
};
struct Button {
    MouseButton button = MouseButton::other;
    bool pressed = false;
};
struct RedrawRequested {};
struct RawMotion {
    double dx = 0;  // raw device units
    double dy = 0;
};
}  // namespace event

using Event = std::variant<event::Resumed, event::AboutToWait, event::Resized, event::CloseRequested,
                           event::FocusLost, event::Key, event::CursorMoved, event::CursorLeft, event::Wheel,
                           event::Button, event::RedrawRequested, event::RawMotion>;

// Given to the handler with every event: ends the loop after the current event.
class LoopHandle {
public:
    void exit() { exit_ = true; }
    bool exiting() const { return exit_; }

private:
    bool exit_ = false;
};

class EventHandler {
public:
    virtual ~EventHandler() = default;
    virtual void handle_event(const Event& event, LoopHandle& loop) = 0;
};

// A rectangle of the desktop in logical pixels (the coordinates window positions and sizes use).
struct DesktopArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const DesktopArea&) const = default;
};

// The part of the first display that windows may cover (without task bars and docks). Needs a live
// EventLoop; failure gives the library's text.
Result<DesktopArea> usable_display_area();

// The graphics interface a window is made for.
enum class Graphics : std::uint8_t { none, vulkan, opengl };

struct WindowDesc {
    std::string title;
    int width = 0;   // logical inner size (scaled by the display's scale factor); 0 = 640
    int height = 0;  // 0 = 360
    // The inner top-left corner on the desktop, logical pixels; none: where the system puts it.
    std::optional<std::array<int, 2>> position = std::nullopt;
    Graphics graphics = Graphics::none;
    bool visible = true;
};

// The widths of the window system's frame round a window's inner area, logical pixels; all 0 when
// the system draws none or can't say (yet).
struct FrameBorders {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
};

enum class CursorGrab : std::uint8_t { none, locked, confined };

// What a failed window creation says: SDL's text, led by the missing display when SDL's video driver is one
// that draws nowhere ("offscreen", "dummy"), as it is where no display could be opened.
std::string creation_error(std::string_view video_driver, std::string_view sdl_error);

class Window {
public:
    // Needs a live EventLoop (it initialises the video system). Failure gives `creation_error`.
    static Result<Window> create(const WindowDesc& desc);

    Window(Window&&) noexcept;
    Window& operator=(Window&&) noexcept;
    ~Window();

    // The SDL_Window* of this window, as void* so that callers need no SDL header. Borrowed: valid as
    // long as this Window lives.
    void* native_handle() const;
    std::uint32_t id() const;
    Graphics graphics() const;

    // Replaces the window by one made for `graphics` with the same title, inner area, visibility and
    // maximised or minimised state; nothing happens when it is made for that already. The native
    // handle and the id change: anything made on the old window (a surface) must be dropped first.
    // On failure the old window is kept and the library's text returned.
    Status remake(Graphics graphics);

    // Inner size in pixels (may exceed the logical size on scaled displays).
    std::uint32_t pixel_width() const;
    std::uint32_t pixel_height() const;
    // The inner area on the desktop, logical pixels.
    DesktopArea area() const;
    FrameBorders frame_borders() const;
    // Moves and resizes the inner area (a resize arrives as a resized event).
    void set_area(const DesktopArea& area);

    // Asks the loop for one redraw_requested event; requests before it arrives merge into one.
    void request_redraw();
    void set_cursor_visible(bool visible);
    // Applies the grab; a refusal is returned as an error (callers may ignore it).
    Status set_cursor_grab(CursorGrab grab);
    // Grabbing: locked in place, or confined to the window when the system refuses a lock; releasing:
    // no grab. Returns the grab now in effect.
    CursorGrab grab_cursor(bool grab);
    // Raises the window above the others and gives it the input focus.
    void raise();

private:
    struct Impl;
    explicit Window(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class EventLoop {
public:
    // Must be called on the main thread. Failure gives the library's text.
    static Result<EventLoop> create();

    EventLoop(EventLoop&&) noexcept;
    EventLoop& operator=(EventLoop&&) noexcept;
    ~EventLoop();

    // Runs until the handler calls LoopHandle::exit. The first event is `resumed`.
    Status run(EventHandler& handler);

    // One turn of the loop without waiting: the pending events, then about_to_wait, then a pending
    // redraw. Returns false once the handler has asked to exit. For tests and embedded use; `run`
    // needs no call to it. `resumed` is delivered on the first turn.
    bool pump(EventHandler& handler);

private:
    struct Impl;
    explicit EventLoop(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvale::window
