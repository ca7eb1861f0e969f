// Single key presses from a terminal on standard input, without echo, for
// as long as the object lives. Does nothing when standard input is no
// terminal.
#ifndef HOSTS_PLAY_TERMINAL_KEYS_H
#define HOSTS_PLAY_TERMINAL_KEYS_H

#include <termios.h>

namespace wmaplay {

class TerminalKeys {
public:
    TerminalKeys();
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys &) = delete;
    TerminalKeys &operator=(const TerminalKeys &) = delete;

    // The next key pressed, or -1 when none is waiting.
    int next();

private:
    bool active_ = false;
    termios saved_{};
};

}  // namespace wmaplay

#endif
