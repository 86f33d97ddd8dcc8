// The game's entry point: the command line's check, then the window system's event loop on the main
// thread with the application as its handler. The loop ends on a close request or on Escape with
// nothing left to close.
#include "account/account_session.h"
#include "app/app.h"
#include "app/cli.h"
#include "code/registry.h"
#include "content/Code/content.h"
#include "platform/window/window.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    using namespace korvale;
    std::vector<std::string> args = cli::arguments(argc, argv);
    // The command line is checked before anything opens: help and a refused flag need no window.
    const cli::LaunchCheck check = cli::check_arguments(args);
    if (check.launch == cli::Launch::help) {
        fmt::print("{}", check.text);
        return 0;
    }
    if (check.launch == cli::Launch::refused) {
        fmt::print(stderr, "{}", check.text);
        return 2;
    }
    code::install_content(code::register_content);
    Result<window::EventLoop> loop = window::EventLoop::create();
    if (!loop.ok()) {
        fmt::print(stderr, "{}\n", loop.error());
        return 1;
    }
    App app(std::move(args));
    // Account threads are never joined: the exit does not wait for them (see account::exit_program).
    if (const Status ran = loop.value().run(app); ran.failed()) {
        fmt::print(stderr, "{}\n", ran->text);
        return account::exit_program(1);
    }
    return account::exit_program(0);
}
