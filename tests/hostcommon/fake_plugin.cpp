// A stand-in for mustral.so that "plays" a file of raw 16-bit stereo PCM,
// damaged in the way the file's extension names, so that the playback
// check can be shown failing for each reason:
//   .good as it is    .shift 3 frames late    .short one frame missing
//   .silent zeros     .noise unrelated audio  .fail Play refuses
//   .hang half of it, then neither more audio nor the end-of-file message
// Blocks of 1001 bytes split frames, as nothing forbids a plug-in to do.
#include "mustral/winamp_in.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

In_Module table{};
std::thread player;
std::atomic<bool> stopWanted{false};

bool endsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<char> damagedPcm(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::vector<char> pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (endsWith(name, ".shift")) {
        pcm.insert(pcm.begin(), 12, 0);
        pcm.resize(pcm.size() - 12);
    } else if (endsWith(name, ".short")) {
        pcm.resize(pcm.size() - 4);
    } else if (endsWith(name, ".silent")) {
        pcm.assign(pcm.size(), 0);
    } else if (endsWith(name, ".noise")) {
        unsigned state = 12345;
        for (char &c : pcm) c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
    }
    return pcm;
}

void writeToOutput(std::vector<char> pcm, bool hang) {
    const std::size_t end = hang ? pcm.size() / 2 : pcm.size();
    for (std::size_t at = 0; at < end && !stopWanted; at += 1001)
        table.outMod->Write(pcm.data() + at, static_cast<int>(std::min<std::size_t>(1001, end - at)));
    if (hang) {
        while (!stopWanted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
    }
    if (!stopWanted) table.hMainWindow->postMessage(table.hMainWindow, WM_WA_MPEG_EOF, 0, 0);
}

int Play(const char *fn) {
    std::string name = fn;
    if (endsWith(name, ".fail")) return -2;
    stopWanted = false;
    player = std::thread(writeToOutput, damagedPcm(name), endsWith(name, ".hang"));
    return 0;
}

void Stop() {
    stopWanted = true;
    if (player.joinable()) player.join();
    table.outMod->Close();
}

void doNothing() {}
void ignoreValue(int) {}
int returnZero() { return 0; }

}  // namespace

extern "C" __attribute__((visibility("default"))) In_Module *winampGetInModule2(void) {
    table.version = 0x200;
    table.description = const_cast<char *>("fake input plug-in");
    table.Play = &Play;
    table.Stop = &Stop;
    // What a player may also call: harmless answers.
    table.Pause = &doNothing;
    table.UnPause = &doNothing;
    table.IsPaused = &returnZero;
    table.GetLength = &returnZero;
    table.GetOutputTime = &returnZero;
    table.SetOutputTime = &ignoreValue;
    table.SetVolume = &ignoreValue;
    table.SetPan = &ignoreValue;
    return &table;
}
