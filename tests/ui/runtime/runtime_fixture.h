/*
 * Lets a test register screens from text, open them, send commands and read back what happened.
 * add parses a screen into defs, open or run puts it on the runtime, and lay_out gives its
 * elements the rectangles that mouse input needs. The script handlers either note their call in
 * one shared list or queue a command, so tests can check both order and follow-up passes.
 */
#pragma once
// A runtime over inline screen texts and a test script table, with a 640 x 360 frame whose window
// and low-resolution target are the same size (mouse factor 1).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/registry.h"
#include "input/input.h"
#include "ui/media/ui_media.h"
#include "ui/runtime/runtime.h"

namespace korvale::test {

// What the test scripts did, in order: "handler@screen".
inline std::vector<std::string>& calls() {
    // One list serves the whole program, since handlers are plain functions with no fixture to
    // write to. The fixture's constructor empties it for each test.
    static std::vector<std::string> c;
    return c;
}

inline void note(UiScriptContext& ctx, const char* what) {
    calls().push_back(std::string(what) + "@" + ctx.screen.name);
}

inline void h_open(UiScriptContext& ctx) { note(ctx, "open"); }
inline void h_close(UiScriptContext& ctx) { note(ctx, "close"); }
// The temporary string lives until note returns, and note copies it. "-" stands for no focus.
inline void h_click(UiScriptContext& ctx) { note(ctx, ("click:" + ctx.screen.focused_name().value_or("-")).c_str()); }
inline void h_focus(UiScriptContext& ctx) { note(ctx, "focus"); }
inline void h_unfocus(UiScriptContext& ctx) { note(ctx, "unfocus"); }
inline void h_drop(UiScriptContext& ctx) { note(ctx, "drop"); }
inline void h_slot_click(UiScriptContext& ctx) { note(ctx, "slotclick"); }
inline void h_submit(UiScriptContext& ctx) { note(ctx, "submit"); }
inline void h_change(UiScriptContext& ctx) { note(ctx, "change"); }
inline void h_reopen(UiScriptContext& ctx) { ctx.commands.open_screen(ctx.screen.name); }
// Only queues the close, so the screen is still open while its handler runs.
inline void h_close_self(UiScriptContext& ctx) { ctx.commands.close_instance(ctx.screen.id); }
inline void h_frame(UiScriptContext& ctx, float) { note(ctx, "frame"); }

inline const UiHandler test_handlers[] = {
    {"Open", h_open},     {"Close", h_close},   {"Click", h_click},         {"Focus", h_focus},
    {"Unfocus", h_unfocus}, {"Drop", h_drop},   {"SlotClick", h_slot_click}, {"Submit", h_submit},
    {"Change", h_change}, {"Reopen", h_reopen}, {"CloseSelf", h_close_self},
};

inline const UiScriptEntry* test_script(std::string_view name) {
    // Static, so the pointer handed out stays valid for as long as a runtime may keep it.
    static const UiScriptEntry entry{"Test", "", test_handlers, h_frame, ""};
    return name == "Test" ? &entry : nullptr;
}

class RuntimeTest : public ::testing::Test {
protected:
    RuntimeTest() : runtime(&media, test_script) { calls().clear(); }

    void add(const std::string& name, const std::string& text) {
        Result<UiScreen> s = ui::read_screen(text);
        // A failed ASSERT returns from add alone; the calling test goes on without the screen.
        ASSERT_TRUE(s.ok()) << s.error();
        defs[name] = std::make_shared<const UiScreen>(std::move(*s));
    }
    std::vector<GameAction> run(std::vector<UiCommand> commands) {
        std::vector<GameAction> actions;
        runtime.process_commands(std::move(commands), defs, shared, actions);
        return actions;
    }
    void open(const std::string& name) { (void)runtime.open_screen_now(name, defs, shared); }
    void lay_out() {
        UiFrame f;
        f.window_size = {640, 360};
        f.low_size = {640, 360};
        runtime.layout_screens(f);
    }
    // Needs at least one open screen, and the reference should not be kept across opening or
    // closing.
    OpenScreen& top() { return runtime.screens.back(); }

    // Declared before runtime, which gets its address, so it is built first and destroyed last.
    UiMedia media{UiMedia::PathMap{}, UiMedia::PathMap{}};
    UiScreenDefs defs;
    SharedValues shared;
    UiRuntime runtime;
};

inline Input mouse_at(float x, float y) {
    Input in;
    in.cursor = glm::vec2{x, y};
    return in;
}

}  // namespace korvale::test
