// Loaded with LD_PRELOAD into a Wine start (heap_moved.sh): before Wine's own start-up runs, the
// program break is moved past the page at 0x7ffe0000 where Wine maps Windows' shared user data,
// as the kernel places a heap there now and then (brk goes at random over 1 GB). A break that
// cannot move there (Wine's preloader has reserved the page) is left where it is.
#include <cstdint>
#include <unistd.h>

namespace {

constexpr std::intptr_t pastSharedUserData = 0x7ffe2000;
// The break of Wine's loader or preloader (linked at 0x7d000000 and 0x7d400000) is under 48 MB
// below; one farther off belongs to some other layout, and is left alone.
constexpr std::intptr_t farthestMove = 0x10000000;

__attribute__((constructor)) void moveBreakPastSharedUserData() {
    const auto now = reinterpret_cast<std::intptr_t>(sbrk(0));
    const std::intptr_t move = pastSharedUserData - now;
    if (move > 0 && move < farthestMove) {
        // Refused (ENOMEM) where the page is reserved: what the test wants to see pass.
        static_cast<void>(sbrk(move));
    }
}

} // namespace
