/* The names of the file attributes that the components write and read, as
 * the runtime knows them. One place for each name. */
#ifndef MEDIARUNTIME_ATTRIBUTE_NAMES_H
#define MEDIARUNTIME_ATTRIBUTE_NAMES_H

#include "platform/win32.h"

static const WCHAR g_wszWMUse_DRM[] = WTEXT("Use_DRM");
static const WCHAR g_wszWMTitle[] = WTEXT("Title");
static const WCHAR g_wszWMAuthor[] = WTEXT("Author");
static const WCHAR g_wszWMAlbumTitle[] = WTEXT("WM/AlbumTitle");
static const WCHAR g_wszWMYear[] = WTEXT("WM/Year");
static const WCHAR g_wszWMGenre[] = WTEXT("WM/Genre");
static const WCHAR g_wszWMDescription[] = WTEXT("Description");
static const WCHAR g_wszWMCopyright[] = WTEXT("Copyright");
static const WCHAR g_wszWMPromotionURL[] = WTEXT("WM/PromotionURL");
static const WCHAR g_wszWMTrack[] = WTEXT("WM/Track");
static const WCHAR g_wszWMTrackNumber[] = WTEXT("WM/TrackNumber");
static const WCHAR g_wszWMEncodedBy[] = WTEXT("EncodedBy");
static const WCHAR g_wszWMDuration[] = WTEXT("Duration");
static const WCHAR g_wszWMBitrate[] = WTEXT("Bitrate");
static const WCHAR g_wszWMFileSize[] = WTEXT("FileSize");

#endif
