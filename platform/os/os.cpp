#include "platform/os/os.h"

#include <SDL.h>

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <chrono>
#include <thread>
#endif

namespace korvale::os {

namespace {

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

#ifdef _WIN32
// The clipboard may be held open by another program for a moment: six tries, 5 ms apart.
bool open_clipboard() {
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (OpenClipboard(nullptr)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}
#endif

}  // namespace

#ifdef _WIN32

std::optional<std::string> clipboard_text() {
    if (!open_clipboard()) return std::nullopt;
    std::optional<std::string> result;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
            const std::size_t count = GlobalSize(data) / 2;
            std::size_t length = 0;
            while (length < count && units[length] != 0) ++length;  // cut at the first NUL
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(length), nullptr, 0, nullptr,
                                                  nullptr);
            if (bytes > 0 || length == 0) {
                std::string text(static_cast<std::size_t>(bytes), '\0');
                if (length == 0 || WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(length), text.data(),
                                                       bytes, nullptr, nullptr) == bytes)
                    result = std::move(text);
            }
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return result;
}

bool set_clipboard_text(std::string_view text) {
    if (!open_clipboard()) return false;
    bool placed = false;
    const int units = text.empty() ? 0
                                   : MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                         nullptr, 0);
    if (units > 0 || text.empty()) {
        if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (static_cast<SIZE_T>(units) + 1) * 2)) {
            if (auto* dst = static_cast<wchar_t*>(GlobalLock(block))) {
                if (units > 0)
                    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), dst, units);
                GlobalUnlock(block);
                EmptyClipboard();
                placed = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
            }
            if (!placed) GlobalFree(block);
        }
    }
    CloseClipboard();
    return placed;
}

#else

std::optional<std::string> clipboard_text() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_HasClipboardText() != SDL_TRUE) return std::nullopt;
    char* text = SDL_GetClipboardText();
    if (text == nullptr) return std::nullopt;
    std::string result(text, std::strlen(text));
    SDL_free(text);
    return result;
}

bool set_clipboard_text(std::string_view text) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
    const std::string copy(text.substr(0, text.find('\0')));
    return SDL_SetClipboardText(copy.c_str()) == 0;
}

#endif

Status open_web_page(std::string_view url) {
    if (!starts_with_ignoring_case(url, "http://") && !starts_with_ignoring_case(url, "https://"))
        return Error{"only http and https addresses are opened"};
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 32 || c == 127) return Error{"the address holds blanks or control characters"};
    const std::string copy(url);
    if (SDL_OpenURL(copy.c_str()) != 0) return Error{SDL_GetError()};
    return {};
}

void bring_to_front(window::Window& window) { window.raise(); }

}  // namespace korvale::os
