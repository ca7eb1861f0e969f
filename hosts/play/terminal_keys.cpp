/*
 * Saves the terminal's settings, turns off line buffering and echo, and restores them on
 * destruction; active_ records whether the change took, and without it the other methods do
 * nothing.
 */
#include "terminal_keys.h"

#include <poll.h>
#include <unistd.h>

namespace wmaplay {

TerminalKeys::TerminalKeys() {
    if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With both at zero, read returns at once.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

TerminalKeys::~TerminalKeys() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

int TerminalKeys::next() {
    if (!active_) return -1;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) != 1) return -1;
    unsigned char key = 0;
    return read(STDIN_FILENO, &key, 1) == 1 ? key : -1;
}

}  // namespace wmaplay
