// The allocation watch of the protocol tests, linked into this program too.
#include "tests/protocol/alloc_watch.cpp"
