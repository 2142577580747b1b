// Replaces the global operator new and delete of the test program that uses
// this: while heapRefused is set, operator new finds no memory at all, as if
// the heap were used up, and goes through the new-handler as the library's
// does. A path that promises to take nothing from the heap then shows at once
// when it does. (malloc itself is untouched.)
#pragma once

#include <atomic>

extern std::atomic<bool> heapRefused;
