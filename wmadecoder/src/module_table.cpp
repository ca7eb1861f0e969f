/* The module table, its callbacks and the library's one decoder object. */
#include <atomic>

#include "mustral/winamp_in.h"
#include "tag_record.h"
#include "wma_decoder.h"

namespace {

char kDescription[] = "Velmick Windows Media Audio Decoder";
char kFileExtensions[] = "WMA\0Windows Media Audio (*.WMA)\0"; /* the literal adds the list's final NUL */
const char kAboutCaption[] = "About Velmick Windows Media Audio Decoder";

std::atomic<int> paused{0};

extern In_Module moduleTable;
/* Constructed at load, destroyed at unload (which ends a file still playing). */
CWmaDecoder decoder(&moduleTable);

constexpr std::uint64_t kUnitsPerMs = 10000;

void config(HWND parent) { MessageBoxA(parent, "No configuration", "Configuration", MB_OK); }
void about(HWND parent) { MessageBoxA(parent, kDescription, kAboutCaption, MB_OK); }
void init() {}
void quit() {}
void getFileInfo(const char *, char *, int *) {}
int infoBox(const char *, HWND) { return 0; }
int isOurFile(const char *) { return 0; }

/* A host that has not filled in outMod gets a failed Play and callbacks
 * that do nothing, not a crash. */
Out_Module *output() { return moduleTable.outMod; }

int play(const char *fileName) {
    paused.store(0);
    if (output() == nullptr) return -2;
    return decoder.OpenFile(fileName) == 0 ? 0 : -2;
}

void pause() {
    paused.store(1);
    if (output() != nullptr) output()->Pause(1);
}

void unPause() {
    paused.store(0);
    if (output() != nullptr) output()->Pause(0);
}

int isPaused() { return paused.load(); }

void stop() {
    decoder.CloseFile();
    if (output() != nullptr) output()->Close();
}

int getLength() { return static_cast<int>(decoder.fileDuration() / kUnitsPerMs); }
int getOutputTime() { return static_cast<int>(decoder.lastSampleTime() / kUnitsPerMs); }
void setOutputTime(int) {}
void setVolume(int volume) {
    if (output() != nullptr) output()->SetVolume(volume);
}
void setPan(int pan) {
    if (output() != nullptr) output()->SetPan(pan);
}
void eqSet(int, char[10], int) {}

In_Module moduleTable = {
    0x200,
    kDescription,
    nullptr,
    nullptr,
    kFileExtensions,
    0,
    1,
    config,
    about,
    init,
    quit,
    getFileInfo,
    infoBox,
    isOurFile,
    play,
    pause,
    unPause,
    isPaused,
    stop,
    getLength,
    getOutputTime,
    setOutputTime,
    setVolume,
    setPan,
    nullptr /* SAVSAInit */,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr /* VSAAddPCMData */,
    nullptr,
    nullptr,
    nullptr,
    nullptr /* dsp_isactive */,
    nullptr,
    eqSet,
    nullptr /* SetInfo */,
    nullptr /* outMod */,
    GetTagRecord,
};

}  // namespace

extern "C" MUSTRAL_EXPORT In_Module *winampGetInModule2(void) { return &moduleTable; }
