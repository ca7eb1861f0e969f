// The constants that make one launcher source two programs. A build defines
// LAUNCHER_PAGE_BURN or LAUNCHER_PAGE_CONVERT; the test build also defines
// LAUNCHER_TEST_BUILD, which shortens the waits and mirrors the hand-over
// block by WM_COPYDATA (Wine does not carry a WM_DROPFILES block to another
// process, so a test main application could not read it otherwise).
#ifndef LAUNCHER_PAGE_CONFIG_H
#define LAUNCHER_PAGE_CONFIG_H

namespace launcher {

#if defined(LAUNCHER_PAGE_BURN)
constexpr const char kCaptionPrefix[] = "Orvanto - Audio CD Creator";
constexpr const char kTurnEventName[] = "__ORVMAIN__70__BURN";
constexpr const char kPageSwitch[] = "-B";
#elif defined(LAUNCHER_PAGE_CONVERT)
constexpr const char kCaptionPrefix[] = "Orvanto - Audio File Format Converter";
constexpr const char kTurnEventName[] = "__ORVMAIN__70__CONVERT";
constexpr const char kPageSwitch[] = "-C";
#else
#error "define LAUNCHER_PAGE_BURN or LAUNCHER_PAGE_CONVERT"
#endif

constexpr const char kMainWindowClassPrefix[] = "TMainform";
constexpr const char kPageControlClassPrefix[] = "TPageControl";
constexpr const char kMainApplicationFile[] = "orvmain.exe";
constexpr const char kFailureText[] = "Failed to connect Orvanto main application";
constexpr const char kFailureCaption[] = "Orvanto";
constexpr unsigned kPollIntervalMs = 200;

// How long a launcher waits for the one ahead of it, and for a main
// application it started to open its window, before it gives up with the
// failure message. Long enough for a slow start, short enough that a user
// is not left without an answer.
#if defined(LAUNCHER_TEST_BUILD)
constexpr unsigned kTurnWaitMs = 5000;
constexpr unsigned kMainWindowWaitMs = 4000;
constexpr bool kMirrorBlockByCopyData = true;
#else
constexpr unsigned kTurnWaitMs = 60000;
constexpr unsigned kMainWindowWaitMs = 30000;
constexpr bool kMirrorBlockByCopyData = false;
#endif

}  // namespace launcher

#endif
