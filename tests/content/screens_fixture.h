#pragma once
// The bundled screens with the real interface runtime and the compiled-in scripts: a fixture that opens
// a screen, lays it out at 640 x 360 and calls its handlers and per-frame function.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "code/registry.h"
#include "platform/os/files/read_file.h"
#include "ui/media/ui_media.h"
#include "ui/runtime/runtime.h"

namespace korvale::screens_test {

inline const std::filesystem::path bundled =
    std::filesystem::path(KORVALE_FIXTURES).parent_path().parent_path() / "content";

inline UiMedia::PathMap files_in(const std::filesystem::path& folder, std::string_view suffix) {
    UiMedia::PathMap out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(suffix)) out[name.substr(0, name.size() - suffix.size())] = entry.path();
    }
    return out;
}

inline UiScreenDefs bundled_screens() {
    UiScreenDefs defs;
    for (const auto& [name, path] : files_in(bundled / "UI", ".ui.ron")) {
        const Result<std::vector<std::uint8_t>> bytes = os::read_file_bytes(path, 1u << 20);
        EXPECT_TRUE(bytes.ok()) << path;
        if (!bytes.ok()) continue;
        Result<UiScreen> screen = ui::read_screen(std::string_view(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size()));
        EXPECT_TRUE(screen.ok()) << name << ": " << (screen.ok() ? "" : screen.error());
        if (screen.ok()) defs[name] = std::make_shared<const UiScreen>(std::move(screen.value()));
    }
    return defs;
}

template <class T>
std::vector<const T*> all_of(const std::vector<UiCommand>& commands) {
    std::vector<const T*> out;
    for (const UiCommand& c : commands)
        if (const T* t = std::get_if<T>(&c.body)) out.push_back(t);
    return out;
}

class ScreensTest : public ::testing::Test {
protected:
    ScreensTest()
        : media(files_in(bundled / "Images", ".kimg"), files_in(bundled / "Fonts", ".kimg")),
          defs(bundled_screens()),
          runtime(&media, [](std::string_view name) { return code::find_ui_script(name); }) {}

    // Opens a screen, lays it out and gives its index.
    std::size_t open(const std::string& name, std::optional<Values> values = std::nullopt) {
        std::vector<GameAction> actions;
        if (values) {
            runtime.process_commands({UiCommand::OpenScreenWith{name, *values}}, defs, shared, actions);
        } else {
            runtime.process_commands({UiCommand::OpenScreenOnce{name}}, defs, shared, actions);
        }
        lay_out();
        for (std::size_t i = runtime.screens.size(); i-- > 0;)
            if (runtime.screens[i].name == name) return i;
        ADD_FAILURE() << "not open: " << name;
        return 0;
    }
    void lay_out(std::uint32_t w = 640, std::uint32_t h = 360) {
        UiFrame f;
        f.window_size = {w, h};
        f.low_size = {w, h};
        runtime.layout_screens(f);
    }
    std::vector<UiCommand> frame(std::size_t index, float dt) {
        UiCommands out;
        runtime.call_handler(index, "", true, dt, out, shared);
        return std::move(out.list);
    }
    std::vector<UiCommand> press(std::size_t index, std::string_view handler, std::string_view focus = {}) {
        if (!focus.empty()) runtime.screens[index].focus(focus);
        UiCommands out;
        runtime.call_handler(index, handler, false, 0, out, shared);
        return std::move(out.list);
    }
    OpenScreen& at(std::size_t i) { return runtime.screens[i]; }
    const Element& element(std::size_t i, std::string_view name) {
        const auto path = Element::find_path(at(i).screen.elements, name);
        EXPECT_TRUE(path) << name;
        return *Element::at_path(at(i).screen.elements, *path);
    }
    std::string text(std::size_t i, std::string_view name) { return at(i).text_of(name); }

    // The screens as the layout tests open them: the quest talk closes at once when its giver has
    // nothing to say, and these tests set no talk target and no quests in the journal, so its layout
    // is checked without its script.
    void open_talk_for_layout() {
        auto talk = std::make_shared<UiScreen>(*defs.at("QuestTalk"));
        talk->on_open.clear();
        talk->script.clear();
        defs["QuestTalk"] = std::move(talk);
    }

    UiMedia media;
    UiScreenDefs defs;
    SharedValues shared;
    UiRuntime runtime;
};

}  // namespace korvale::screens_test
