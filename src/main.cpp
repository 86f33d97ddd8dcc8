// The game's entry point.
#include <cstdio>

int main() {
    std::puts("korvale: the game itself is not built yet.");
    return 0;
}
