/*
 * The player-facing interface of the mustral input plug-in: the Winamp
 * input- and output-module tables (published member order, C types), the
 * tag record handed out through the extra member GetTagRecord, the
 * end-of-file message and the library's one export.
 *
 * A host loads the library, calls winampGetInModule2, fills in hMainWindow,
 * hDllInstance and outMod (an output module already open for 44100 Hz,
 * 2 channels, 16 bits), then calls the callbacks. Tag records belong to the
 * host, which releases buffer and then the record with LocalFree (free() on
 * POSIX).
 */
#ifndef MUSTRAL_WINAMP_IN_H
#define MUSTRAL_WINAMP_IN_H

#include <stddef.h>
#include <stdint.h>

#include "platform/host_window.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Posted to hMainWindow (wParam 0, lParam 0) once the last block has been played. */
#define WM_WA_MPEG_EOF (WM_USER + 2)

typedef struct Out_Module {
    int version;
    char *description;
    int id;
    HWND hMainWindow;
    HINSTANCE hDllInstance;
    void (*Config)(HWND hwndParent);
    void (*About)(HWND hwndParent);
    void (*Init)(void);
    void (*Quit)(void);
    int (*Open)(int samplerate, int numchannels, int bitspersamp, int bufferlenms, int prebufferms);
    void (*Close)(void);
    int (*Write)(char *buf, int len);
    int (*CanWrite)(void);
    int (*IsPlaying)(void);
    int (*Pause)(int pause);
    void (*SetVolume)(int volume);
    void (*SetPan)(int pan);
    void (*Flush)(int t);
    int (*GetOutputTime)(void);
    int (*GetWrittenTime)(void);
} Out_Module;

/* Key/value entries back to back: key, NUL, value, NUL; all ANSI text.
 * Bytes from used to size are zero; size is a multiple of 8192. */
typedef struct TagRecord {
    char *buffer;
    uint32_t size;
    uint32_t used;
} TagRecord;

typedef struct In_Module {
    int version;
    char *description;
    HWND hMainWindow;
    HINSTANCE hDllInstance;
    char *FileExtensions;
    int is_seekable;
    int UsesOutputPlug;
    void (*Config)(HWND hwndParent);
    void (*About)(HWND hwndParent);
    void (*Init)(void);
    void (*Quit)(void);
    void (*GetFileInfo)(const char *file, char *title, int *length_in_ms);
    int (*InfoBox)(const char *file, HWND hwndParent);
    int (*IsOurFile)(const char *fn);
    int (*Play)(const char *fn);
    void (*Pause)(void);
    void (*UnPause)(void);
    int (*IsPaused)(void);
    void (*Stop)(void);
    int (*GetLength)(void);
    int (*GetOutputTime)(void);
    void (*SetOutputTime)(int time_in_ms);
    void (*SetVolume)(int volume);
    void (*SetPan)(int pan);
    void (*SAVSAInit)(int maxlatency_in_ms, int srate);
    void (*SAVSADeInit)(void);
    void (*SAAddPCMData)(void *PCMData, int nch, int bps, int timestamp);
    int (*SAGetMode)(void);
    int (*SAAdd)(void *data, int timestamp, int csa);
    void (*VSAAddPCMData)(void *PCMData, int nch, int bps, int timestamp);
    int (*VSAGetMode)(int *specNch, int *waveNch);
    int (*VSAAdd)(void *data, int timestamp);
    void (*VSASetInfo)(int srate, int nch);
    int (*dsp_isactive)(void);
    int (*dsp_dosamples)(short int *samples, int numsamples, int bps, int nch, int srate);
    void (*EQSet)(int on, char data[10], int preamp);
    void (*SetInfo)(int bitrate, int srate, int stereo, int synched);
    Out_Module *outMod;
    /* Extra member: a new tag record for the named file, or null when not
     * even an empty record could be allocated. */
    TagRecord *(*GetTagRecord)(const char *fileName);
} In_Module;

/* GetTagRecord is the 39th pointer-sized member, right after outMod. */
#ifdef __cplusplus
static_assert(offsetof(In_Module, GetTagRecord) == offsetof(In_Module, outMod) + sizeof(void *),
              "GetTagRecord follows outMod");
static_assert(sizeof(void *) != 4 || offsetof(In_Module, GetTagRecord) == 38 * 4,
              "GetTagRecord is member 39 of the 32-bit table");
static_assert(sizeof(void *) != 8 || offsetof(In_Module, GetTagRecord) == 296,
              "GetTagRecord at its natural-alignment place in the 64-bit table");
static_assert(sizeof(void *) != 4 || sizeof(TagRecord) == 12, "three 32-bit members on 32-bit systems");
#endif

typedef In_Module *(*winampGetInModule2Function)(void);

#if defined(MUSTRAL_BUILDING_LIBRARY) && defined(_WIN32)
#define MUSTRAL_EXPORT __declspec(dllexport)
#elif defined(MUSTRAL_BUILDING_LIBRARY)
#define MUSTRAL_EXPORT __attribute__((visibility("default")))
#else
#define MUSTRAL_EXPORT
#endif

/* The module table; the same address on every call. */
MUSTRAL_EXPORT In_Module *winampGetInModule2(void);

#ifdef __cplusplus
}
#endif

#endif /* MUSTRAL_WINAMP_IN_H */
