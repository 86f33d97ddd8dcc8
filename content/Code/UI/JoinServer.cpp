// The form that joins a server by its address without the account service, filled again with what was
// typed the last time in this run of the program.

#include <mutex>
#include <optional>
#include <string>

#include "code/registry.h"
#include "content/Code/UI/join_form.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"

namespace korvale::content {

namespace {

// LastJoinForm: the name and address of the last join pressed, for the whole process, in memory only.
// Interface scripts run on the main thread; the lock only keeps the record whole for any other reader.
struct LastJoinForm {
    std::mutex lock;
    std::optional<JoinForm> form;
};

LastJoinForm& last_join_form() {
    static LastJoinForm record;
    return record;
}

}  // namespace

std::optional<JoinForm> last_join() {
    LastJoinForm& r = last_join_form();
    const std::lock_guard<std::mutex> held(r.lock);
    return r.form;
}

void forget_last_join() {
    LastJoinForm& r = last_join_form();
    const std::lock_guard<std::mutex> held(r.lock);
    r.form.reset();
}

namespace {

using namespace ui_script;

void opened(UiScriptContext& ctx) {
    if (const std::optional<JoinForm> form = last_join()) {
        ctx.screen.set_text("Name", form->name);
        ctx.screen.set_text("Address", form->address);
    }
}

void join_pressed(UiScriptContext& ctx) {
    OpenScreen& s = ctx.screen;
    JoinForm form{trimmed(s.text_of("Name")), trimmed(s.text_of("Address"))};
    if (form.name.empty()) {
        s.set_text("Note", "TYPE A NAME FIRST");
        s.focus("Name");
        return;
    }
    if (form.address.empty()) {
        s.set_text("Note", "TYPE THE SERVER'S ADDRESS");
        s.focus("Address");
        return;
    }
    {
        LastJoinForm& r = last_join_form();
        const std::lock_guard<std::mutex> held(r.lock);
        r.form = form;
    }
    ctx.commands.close_screen("JoinServer");
    ctx.commands.close_screen("Characters");
    ctx.commands.close_screen("Title");
    ctx.commands.push(UiCommand::JoinServer{std::move(form.address), std::move(form.name)});
}

constexpr UiHandler handlers[] = {{"Opened", opened}, {"JoinPressed", join_pressed}, {"BackPressed", go_back}};

}  // namespace

void register_ui_join_server(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "JoinServer",
        .description = "The form to join a server: Opened fills in what was typed last, JoinPressed (the Join button, "
                       "Enter in Address) joins the server at Address as Name, or says in Note what is missing, "
                       "BackPressed closes it.",
        .handlers = handlers,
    });
}

}  // namespace korvale::content
