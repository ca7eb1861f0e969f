// cdparanoia's verification engine, as the rest of the library sees it.
#ifndef GLAMBER_ENGINE_H
#define GLAMBER_ENGINE_H

#include <cerrno>
#include <cstdint>
#include <cstdio>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wwrite-strings"
#pragma GCC diagnostic ignored "-Wunused-variable"
#endif
extern "C" {
#include <cdda_interface.h>
#include <cdda_paranoia.h>
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The engine drops a block read at once, and returns from its read, when a
// drive read fails with this errno. Windows' C library has no such code; the
// engine built there must use the same value.
#ifndef ENOMEDIUM
#define ENOMEDIUM 123
#endif

namespace glamber {

constexpr long kSectorWords = CD_FRAMEWORDS;  // 1176
constexpr int kBlockSectors = 150;            // sectors per block read

}  // namespace glamber

#endif
