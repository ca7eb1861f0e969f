/*
 * Stands in for the player: one output module and one window, whose plain functions log each call
 * in a single journal that host() exposes. Calls may come from several threads, so the lists are
 * guarded by the journal's lock and the counters are atomic. Start with resetHost(), pass
 * outputModule() and mainWindow() to the code under test, then let a wait function poll the
 * counters before reading the lists.
 */
#include "fake_host.h"

#include <chrono>
#include <thread>

namespace fake {
namespace {

HostJournal journal;

int write(char *data, int length) {
    // Counted before the lock is taken, so two overlapping calls show up as 2 even though the lock
    // then lets them through one at a time.
    int inside = ++journal.writersInside;
    int most = journal.mostWritersInside.load();
    while (inside > most && !journal.mostWritersInside.compare_exchange_weak(most, inside)) {}
    {
        std::lock_guard<std::mutex> guard(journal.lock);
        WriteCall call{data, length, {}};
        if (journal.keepBytes && length > 0) call.bytes.assign(data, data + length);
        journal.writes.push_back(std::move(call));
    }
    // Raised after the push, so once waitForWrites() returns true the counted entries are already
    // in the list.
    ++journal.writeCount;
    --journal.writersInside;
    return 0;
}

int canWrite() {
    ++journal.canWriteCalls;
    return 65536;
}
int isPlaying() {
    ++journal.isPlayingCalls;
    int left = journal.playingAnswersLeft.load();
    // Takes one answer unless none are left. left keeps the value from before the decrement, so a
    // start of 2 yields 1, 1, 0.
    while (left > 0 && !journal.playingAnswersLeft.compare_exchange_weak(left, left - 1)) {}
    return left > 0 ? 1 : 0;
}
int pause(int paused) {
    std::lock_guard<std::mutex> guard(journal.lock);
    journal.pauseCalls.push_back(paused);
    return 0;
}
void setVolume(int volume) {
    std::lock_guard<std::mutex> guard(journal.lock);
    journal.volumes.push_back(volume);
}
void setPan(int pan) {
    std::lock_guard<std::mutex> guard(journal.lock);
    journal.pans.push_back(pan);
}
void close() { ++journal.closeCalls; }

Out_Module output = [] {
    Out_Module m{};
    m.Write = write;
    m.CanWrite = canWrite;
    m.IsPlaying = isPlaying;
    m.Pause = pause;
    m.SetVolume = setVolume;
    m.SetPan = setPan;
    m.Close = close;
    return m;
}();

void postMessage(HostWindow *, unsigned int message, uintptr_t, intptr_t) {
    if (message == WM_WA_MPEG_EOF) {
        ++journal.eofMessages;
    } else {
        ++journal.otherMessages;
    }
}

HostWindow window{postMessage};

bool waitUntil(int seconds, bool (*done)(int), int value) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // wait of 0 seconds.
    while (!done(value)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

HostJournal &host() { return journal; }

void resetHost() {
    std::lock_guard<std::mutex> guard(journal.lock);
    journal.writes.clear();
    journal.pauseCalls.clear();
    journal.volumes.clear();
    journal.pans.clear();
    journal.closeCalls = journal.canWriteCalls = journal.isPlayingCalls = journal.playingAnswersLeft = 0;
    journal.writersInside = journal.mostWritersInside = journal.eofMessages = journal.otherMessages = 0;
    journal.writeCount = 0;
    journal.keepBytes = false;
}

Out_Module *outputModule() { return &output; }
HWND mainWindow() { return &window; }

bool waitForEndOfFile(int seconds) {
    return waitUntil(
        seconds, [](int) { return journal.eofMessages.load() > 0; }, 0);
}

bool waitForWrites(int count, int seconds) {
    return waitUntil(
        seconds, [](int n) { return journal.writeCount.load() >= n; }, count);
}

}  // namespace fake
