// These tests open a real window (under Xvfb on machines without a display) and post events through
// SDL's own queue, so the whole path from the window system's event to `Input` is exercised.
#include "platform/window/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>

#include "input/input.h"
#include "platform/os/os.h"
#include "tests/platform/window/sdl_on_x.h"

// The window system's session bus library keeps one buffer to the end of the process; it is not ours
// to free. Read by the leak checker of sanitizer builds only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace korvale {
namespace window {
void PrintTo(const DesktopArea& a, std::ostream* os) {
    *os << a.width << " x " << a.height << " at (" << a.x << ", " << a.y << ")";
}
}  // namespace window
namespace {

// Feeds what arrives into an Input the way the game's handler does, and keeps a log.
class Recorder final : public window::EventHandler {
public:
    void handle_event(const window::Event& e, window::LoopHandle& loop) override {
        events.push_back(e);
        if (const auto* k = std::get_if<window::event::Key>(&e)) input.key(k->key, typing, {});
        if (const auto* b = std::get_if<window::event::Button>(&e)) input.button(b->button, b->pressed);
        if (const auto* w = std::get_if<window::event::Wheel>(&e)) input.wheel_turn(*w);
        if (const auto* m = std::get_if<window::event::CursorMoved>(&e))
            input.set_cursor(glm::vec2{float(m->x), float(m->y)});
        if (std::holds_alternative<window::event::FocusLost>(e)) input.focus_lost();
        if (std::holds_alternative<window::event::CursorLeft>(e)) input.set_cursor(std::nullopt);
        if (std::holds_alternative<window::event::CloseRequested>(e)) loop.exit();
    }
    template <class T>
    int count() const {
        int n = 0;
        for (const auto& e : events) n += std::holds_alternative<T>(e) ? 1 : 0;
        return n;
    }

    std::vector<window::Event> events;
    Input input;
    bool typing = false;
};

SDL_Event key_event(std::uint32_t window_id, SDL_Scancode sc, SDL_Keycode sym, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window_id;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym;
    return e;
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        const Status display = display_test::use_x_display();
        ASSERT_FALSE(display.failed()) << display->text;
        auto made = window::EventLoop::create();
        ASSERT_TRUE(made.ok()) << made.error();
        loop_.emplace(std::move(made).value());
        auto w = window::Window::create({.title = "Korvale test", .width = 320, .height = 200});
        ASSERT_TRUE(w.ok()) << w.error();
        window_.emplace(std::move(w).value());
        // Let the window system finish opening the window before the test posts its own events: the
        // window is exposed (its first redraw), the server has answered everything SDL asked of it,
        // and what that caused (focus, the pointer's entry, moves) has been taken from the queue.
        bool exposed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!exposed && std::chrono::steady_clock::now() < deadline) {
            rec_.events.clear();
            loop_->pump(rec_);
            exposed = rec_.count<window::event::RedrawRequested>() > 0;
            if (!exposed) SDL_Delay(5);
        }
        ASSERT_TRUE(exposed) << "the window was not exposed within 20 s of opening";
        const Status synced =
            display_test::sync_with_x_server(static_cast<SDL_Window*>(window_->native_handle()));
        ASSERT_FALSE(synced.failed()) << synced->text;
        loop_->pump(rec_);
        rec_.events.clear();
        rec_.input = Input{};
    }
    void TearDown() override {
        window_.reset();
        loop_.reset();
    }
    void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

    std::optional<window::EventLoop> loop_;
    std::optional<window::Window> window_;
    Recorder rec_;
};

// Without a display SDL's fallback drivers draw nowhere: a failed window then says the display is missing
// before SDL's own words; on a real driver SDL's words stand alone.
TEST(WindowCreationError, ADriverThatDrawsNowhereNamesTheMissingDisplay) {
    const std::string sdl = "Vulkan support is either not configured in SDL or not available";
    for (const char* driver : {"offscreen", "dummy"}) {
        SCOPED_TRACE(driver);
        const std::string said = window::creation_error(driver, sdl);
        EXPECT_TRUE(said.starts_with("no display to open the window on")) << said;
        EXPECT_NE(said.find(std::string("\"") + driver + "\""), std::string::npos) << said;
        EXPECT_TRUE(said.ends_with(sdl)) << said;
    }
    EXPECT_EQ(window::creation_error("x11", sdl), sdl);
    EXPECT_EQ(window::creation_error("", sdl), sdl);
}

TEST_F(WindowTest, KeyPressArrivesAsItsPhysicalCode) {
    const std::uint32_t id = window_->id();
    struct Case {
        SDL_Scancode scancode;
        SDL_Keycode sym;  // what the layout makes of it
        InputCode code;
    };
    const Case cases[] = {
        {SDL_SCANCODE_W, SDLK_z, 23},  // W position on a layout that types z: still "W"
        {SDL_SCANCODE_SPACE, SDLK_SPACE, code::space},
        {SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, code::right_shift},
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 85},
        {SDL_SCANCODE_NONUSBACKSLASH, SDLK_LESS, 64},
        {SDL_SCANCODE_NONUSHASH, SDLK_HASH, 63},  // the ISO key left of Enter: the backslash position
        {SDL_SCANCODE_F12, SDLK_F12, 97},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        push(key_event(id, c.scancode, c.sym, true));
        loop_->pump(rec_);
        EXPECT_TRUE(rec_.input.is_held(c.code));
        EXPECT_TRUE(rec_.input.just_pressed(c.code));
        push(key_event(id, c.scancode, c.sym, false));
        loop_->pump(rec_);
        EXPECT_FALSE(rec_.input.is_held(c.code));
        rec_.input.reset_frame();
    }

    // Keys outside the table reach the handler with code 0 and are not stored.
    rec_.events.clear();
    push(key_event(id, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, true));
    push(key_event(id, SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, true));
    loop_->pump(rec_);
    ASSERT_EQ(rec_.count<window::event::Key>(), 2);
    const auto& esc = std::get<window::event::Key>(rec_.events[0]).key;
    EXPECT_EQ(esc.code, 0);
    EXPECT_EQ(esc.meaning, window::KeyMeaning::escape);
    EXPECT_TRUE(rec_.input.keys_held.empty());
}

TEST_F(WindowTest, TypedTextTravelsWithItsKey) {
    const std::uint32_t id = window_->id();
    rec_.typing = true;
    push(key_event(id, SDL_SCANCODE_Q, SDLK_q, true));
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = id;
    std::strcpy(text.text.text, "q");
    push(text);
    push(key_event(id, SDL_SCANCODE_LEFT, SDLK_LEFT, true));
    loop_->pump(rec_);
    ASSERT_EQ(rec_.count<window::event::Key>(), 2);
    EXPECT_EQ(std::get<window::event::Key>(rec_.events[0]).key.text, "q");
    EXPECT_EQ(std::get<window::event::Key>(rec_.events[0]).key.character, U'q');
    EXPECT_EQ(rec_.input.typed, (std::vector<TextEdit>{TextInsert{"q"}, TextEditKey{false, false, EditKey::left}}));
}

TEST_F(WindowTest, KeypadMovesTheCaretWithNumLockOff) {
    const std::uint32_t id = window_->id();
    struct Case {
        SDL_Scancode scancode;
        SDL_Keycode sym;
        Uint16 mod;
        window::KeyMeaning meaning;
    };
    const Case cases[] = {
        {SDL_SCANCODE_KP_4, SDLK_KP_4, KMOD_NONE, window::KeyMeaning::left},
        {SDL_SCANCODE_KP_6, SDLK_KP_6, KMOD_NONE, window::KeyMeaning::right},
        {SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NONE, window::KeyMeaning::home},
        {SDL_SCANCODE_KP_1, SDLK_KP_1, KMOD_NONE, window::KeyMeaning::end},
        {SDL_SCANCODE_KP_0, SDLK_KP_0, KMOD_NONE, window::KeyMeaning::insert},
        {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, KMOD_NONE, window::KeyMeaning::del},
        {SDL_SCANCODE_KP_8, SDLK_KP_8, KMOD_NONE, window::KeyMeaning::other},
        {SDL_SCANCODE_KP_4, SDLK_KP_4, KMOD_NUM, window::KeyMeaning::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.scancode));
        rec_.events.clear();
        SDL_Event e = key_event(id, c.scancode, c.sym, true);
        e.key.keysym.mod = c.mod;
        push(e);
        loop_->pump(rec_);
        ASSERT_EQ(rec_.count<window::event::Key>(), 1);
        EXPECT_EQ(std::get<window::event::Key>(rec_.events[0]).key.meaning, c.meaning);
        push(key_event(id, c.scancode, c.sym, false));
        loop_->pump(rec_);
    }
}

TEST_F(WindowTest, MouseEventsAndRedraws) {
    const std::uint32_t id = window_->id();
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.windowID = id;
    b.button.button = SDL_BUTTON_X1;
    b.button.state = SDL_PRESSED;
    push(b);
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.windowID = id;
    w.wheel.y = 2;
    w.wheel.preciseY = 2.0f;
    w.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    push(w);
    SDL_Event m{};
    m.type = SDL_MOUSEMOTION;
    m.motion.windowID = id;
    m.motion.x = 12;
    m.motion.y = 34;
    m.motion.xrel = 3;
    m.motion.yrel = -1;
    push(m);
    window_->request_redraw();
    window_->request_redraw();
    loop_->pump(rec_);
    EXPECT_TRUE(rec_.input.just_pressed(code::mouse_back));
    EXPECT_FLOAT_EQ(rec_.input.wheel, 2.0f);
    ASSERT_TRUE(rec_.input.cursor.has_value());
    EXPECT_EQ(*rec_.input.cursor, glm::vec2(12, 34));
    ASSERT_EQ(rec_.count<window::event::RawMotion>(), 1);
    EXPECT_EQ(rec_.count<window::event::RedrawRequested>(), 1) << "two requests, one redraw";
    EXPECT_EQ(rec_.count<window::event::AboutToWait>(), 1);

    rec_.events.clear();
    loop_->pump(rec_);
    EXPECT_EQ(rec_.count<window::event::RedrawRequested>(), 0) << "no request, no redraw";
}

TEST_F(WindowTest, WindowEventsArriveAsTheirKinds) {
    const std::uint32_t id = window_->id();
    const auto window_event = [&](SDL_WindowEventID what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = id;
        e.window.event = what;
        return e;
    };
    rec_.input.key(window::KeyEvent{23, window::KeyMeaning::other, U'w', "w", true, false}, false, {});
    push(window_event(SDL_WINDOWEVENT_SIZE_CHANGED));
    push(window_event(SDL_WINDOWEVENT_LEAVE));
    push(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
    push(window_event(SDL_WINDOWEVENT_MOVED));  // not one of ours
    loop_->pump(rec_);
    ASSERT_EQ(rec_.events.size(), 4u);
    const auto* resized = std::get_if<window::event::Resized>(&rec_.events[0]);
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->width, window_->pixel_width());
    EXPECT_EQ(resized->height, window_->pixel_height());
    EXPECT_GT(resized->width, 0u);
    EXPECT_TRUE(std::holds_alternative<window::event::CursorLeft>(rec_.events[1]));
    EXPECT_TRUE(std::holds_alternative<window::event::FocusLost>(rec_.events[2]));
    EXPECT_TRUE(std::holds_alternative<window::event::AboutToWait>(rec_.events[3]));
    EXPECT_FALSE(rec_.input.is_held(23)) << "no key stays held when the focus goes";
    EXPECT_FALSE(rec_.input.cursor.has_value());
}

// The usable area lies on the display, a window opens where it is asked to, and moving and resizing
// it reaches the window system (waited for in loop turns: the system answers in its own events).
TEST_F(WindowTest, WindowsOpenAndMoveWhereTheyAreAsked) {
    const Result<window::DesktopArea> usable = window::usable_display_area();
    ASSERT_TRUE(usable.ok()) << usable.error();
    SDL_Rect display{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0) << SDL_GetError();
    EXPECT_GT(usable.value().width, 0);
    EXPECT_GT(usable.value().height, 0);
    EXPECT_GE(usable.value().x, display.x);
    EXPECT_GE(usable.value().y, display.y);
    EXPECT_LE(usable.value().x + usable.value().width, display.x + display.w);
    EXPECT_LE(usable.value().y + usable.value().height, display.y + display.h);

    const window::DesktopArea asked{.x = usable.value().x + 40, .y = usable.value().y + 30, .width = 300, .height = 160};
    auto placed = window::Window::create({.title = "Korvale placed", .width = asked.width, .height = asked.height,
                                          .position = std::array<int, 2>{asked.x, asked.y}});
    ASSERT_TRUE(placed.ok()) << placed.error();
    const auto settle = [&](const window::Window& w, const window::DesktopArea& want) {
        for (int turn = 0; turn < 200 && w.area() != want; ++turn) {
            loop_->pump(rec_);
            SDL_Delay(5);
        }
        return w.area();
    };
    EXPECT_EQ(settle(placed.value(), asked), asked) << "the window did not open where it was asked in 200 turns";

    const window::DesktopArea moved{.x = asked.x + 10, .y = asked.y + 20, .width = 280, .height = 150};
    placed.value().set_area(moved);
    EXPECT_EQ(settle(placed.value(), moved), moved) << "the window did not move and resize in 200 turns";
    const window::FrameBorders borders = placed.value().frame_borders();
    EXPECT_GE(borders.top, 0);
    EXPECT_GE(borders.left, 0);
}

// A window remade for each interface in turn keeps its title, area and visibility, carries the
// interface's flag (and never two), and a redraw asked of the old window still arrives.
TEST_F(WindowTest, RemakeKeepsTheWindowForAnotherInterface) {
    const Result<window::DesktopArea> usable = window::usable_display_area();
    ASSERT_TRUE(usable.ok()) << usable.error();
    const window::DesktopArea asked{.x = usable.value().x + 50, .y = usable.value().y + 40, .width = 260, .height = 140};
    auto made = window::Window::create({.title = "Korvale remade", .width = asked.width, .height = asked.height,
                                        .position = std::array<int, 2>{asked.x, asked.y}});
    ASSERT_TRUE(made.ok()) << made.error();
    window::Window& w = made.value();
    const auto settle = [&](const window::DesktopArea& want) {
        for (int turn = 0; turn < 200 && w.area() != want; ++turn) {
            loop_->pump(rec_);
            SDL_Delay(5);
        }
        return w.area();
    };
    ASSERT_EQ(settle(asked), asked) << "the window did not open where it was asked in 200 turns";
    struct Case {
        window::Graphics graphics;
        Uint32 flag;
    };
    const Case cases[] = {{window::Graphics::vulkan, SDL_WINDOW_VULKAN},
                          {window::Graphics::opengl, SDL_WINDOW_OPENGL},
                          {window::Graphics::opengl, SDL_WINDOW_OPENGL},
                          {window::Graphics::none, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.graphics));
        w.request_redraw();
        const Status remade = w.remake(c.graphics);
        ASSERT_FALSE(remade.failed()) << remade->text;
        auto* sdl = static_cast<SDL_Window*>(w.native_handle());
        EXPECT_EQ(w.graphics(), c.graphics);
        EXPECT_EQ(SDL_GetWindowFlags(sdl) & (SDL_WINDOW_VULKAN | SDL_WINDOW_OPENGL), c.flag);
        EXPECT_STREQ(SDL_GetWindowTitle(sdl), "Korvale remade");
        EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN, 0u);
        EXPECT_EQ(settle(asked), asked) << "the remade window did not keep its area in 200 turns";
        rec_.events.clear();
        for (int turn = 0; turn < 200 && rec_.count<window::event::RedrawRequested>() == 0; ++turn) {
            loop_->pump(rec_);
            SDL_Delay(5);
        }
        EXPECT_GT(rec_.count<window::event::RedrawRequested>(), 0) << "no redraw within 200 turns";
    }
}

// What the window system holds after each call, asked of the library itself: whether the cursor is
// shown, whether relative (locked) mode is on and whether the window confines the pointer.
TEST_F(WindowTest, CursorGrabAndVisibilityReachTheWindowSystem) {
    auto* sdl_window = static_cast<SDL_Window*>(window_->native_handle());
    ASSERT_NE(sdl_window, nullptr);
    // The window system confines the pointer only to a window that has the input focus, and on a busy
    // machine the focus can arrive well after the window opened: wait for it (asking once) first.
    SDL_SetWindowInputFocus(sdl_window);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        loop_->pump(rec_);
        SDL_Delay(10);
    }
    ASSERT_NE(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS, 0u)
        << "the window did not get the input focus within 20 s of asking for it";
    rec_.events.clear();

    window_->set_cursor_visible(false);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    window_->set_cursor_visible(true);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

    struct Case {
        const char* name;
        window::CursorGrab grab;
        SDL_bool relative;
        SDL_bool confined;
    };
    const Case cases[] = {
        {"locked", window::CursorGrab::locked, SDL_TRUE, SDL_FALSE},
        {"released from locked", window::CursorGrab::none, SDL_FALSE, SDL_FALSE},
        {"confined", window::CursorGrab::confined, SDL_FALSE, SDL_TRUE},
        {"released from confined", window::CursorGrab::none, SDL_FALSE, SDL_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Status st = window_->set_cursor_grab(c.grab);
        ASSERT_FALSE(st.has_value()) << st->text;
        EXPECT_EQ(SDL_GetRelativeMouseMode(), c.relative);
        EXPECT_EQ(SDL_GetWindowMouseGrab(sdl_window), c.confined);
    }

    // grab_cursor takes a lock where the system gives one, and releasing ends every grab.
    EXPECT_EQ(window_->grab_cursor(true), window::CursorGrab::locked);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
    EXPECT_EQ(window_->grab_cursor(false), window::CursorGrab::none);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    EXPECT_EQ(SDL_GetWindowMouseGrab(sdl_window), SDL_FALSE);
}

TEST_F(WindowTest, CloseRequestEndsTheLoopAndClipboardRoundTrips) {
    ASSERT_TRUE(os::set_clipboard_text("grüße"));
    EXPECT_EQ(os::clipboard_text(), "grüße");

    SDL_Event q{};
    q.type = SDL_QUIT;
    push(q);
    EXPECT_FALSE(loop_->run(rec_).has_value());
    EXPECT_EQ(rec_.count<window::event::CloseRequested>(), 1);
    EXPECT_FALSE(loop_->pump(rec_)) << "an ended loop stays ended";
}

}  // namespace
}  // namespace korvale
