/*
 * The media runtime under the Windows Media Format SDK's names: the
 * interfaces, GUIDs, result codes and structures that the encoder program and
 * the player plug-in call.
 *
 * On Windows these are the SDK's own declarations and the runtime is the real
 * WMVCore.dll. Elsewhere this header declares the same names with the same
 * meaning (only the members the components use), and the runtime is ours,
 * built on FFmpeg and TagLib.
 */
#ifndef MEDIARUNTIME_WMSDK_H
#define MEDIARUNTIME_WMSDK_H

#include "platform/win32.h"

#ifdef _WIN32

#include <wmsdk.h>
#include <nserror.h>
#include "mediaruntime/wmsdk_win32_extra.h"

#else /* our own runtime */

#include <stdint.h>
#include <string.h>

/* The fields add up to 4 + 2 + 2 + 8 = 16 bytes with no padding between them. The first three are
   numbers in the machine's byte order, not a plain run of bytes. */
typedef struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef const GUID &REFGUID;
typedef const IID &REFIID;

/* Comparing raw memory works because the structure has no padding, whose contents would be
   undefined. */
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
/* IID is the same type as GUID, so these operators compare interface ids as well. */
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

/* Result codes of the runtime. */
#define NS_E_AUDIO_CODEC_NOT_INSTALLED ((HRESULT)0xC00D0BC2)
/* The ordinary end of the samples. It has the failure bit set like the real errors, so a reading
   loop must test for it by value. */
#define NS_E_NO_MORE_SAMPLES ((HRESULT)0xC00D0BCF)
/* The answer to a call made in the wrong state, such as BeginWriting without a profile or
   SetProfile while a file is being written. */
#define NS_E_INVALID_REQUEST ((HRESULT)0xC00D002B)
#define NS_E_FILE_OPEN_FAILED ((HRESULT)0xC00D001D)
/* SetInputProps gives this for a readable media type that is not PCM the writer can convert. */
#define NS_E_INVALID_INPUT_FORMAT ((HRESULT)0xC00D0BB8)
#define NS_E_UNSUPPORTED_PROPERTY ((HRESULT)0xC00D1394)
#define NS_E_SDK_BUFFERTOOSMALL ((HRESULT)0xC00D0BD4)
#define ASF_E_NOTFOUND ((HRESULT)0xC00D07F0)

#pragma pack(push, 1)
/* The fields take 18 bytes; without the packing the compiler would round the size up to 20, and
   format blocks laid out for 18 bytes would no longer match. */
typedef struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    /* Bytes in one indivisible block: for PCM one sample of every channel, for the WMA streams
       here one whole codec frame. */
    WORD nBlockAlign;
    WORD wBitsPerSample;
    /* The number of further format bytes that follow the structure, 0 when there are none. */
    WORD cbSize;
} WAVEFORMATEX;
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");

#define WAVE_FORMAT_PCM 1

/* Declared early because the media type below holds a pointer to it. */
struct IUnknown;

/* A header for a format block of cbFormat bytes; formattype says how to read that block, a
   WAVEFORMATEX in the case of WMFORMAT_WaveFormatEx. */
typedef struct _WMMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown *pUnk;
    ULONG cbFormat;
    /* An absolute address: copying only the structure leaves it pointing into the source's memory,
       which must then outlive the copy. */
    BYTE *pbFormat;
} WM_MEDIA_TYPE;

/* Tells how to read an attribute's bytes. A BOOL value takes 4 bytes, as a DWORD does, not 1. */
typedef enum WMT_ATTR_DATATYPE {
    WMT_TYPE_DWORD = 0,
    WMT_TYPE_STRING = 1,
    WMT_TYPE_BINARY = 2,
    WMT_TYPE_BOOL = 3,
    WMT_TYPE_QWORD = 4,
    WMT_TYPE_WORD = 5,
    WMT_TYPE_GUID = 6
} WMT_ATTR_DATATYPE;

/* The major version is in the high 16 bits and the minor one in the low 16, so versions compare in
   order as plain numbers. */
typedef enum WMT_VERSION {
    WMT_VER_4_0 = 0x00040000,
    WMT_VER_7_0 = 0x00070000,
    WMT_VER_8_0 = 0x00080000,
    WMT_VER_9_0 = 0x00090000
} WMT_VERSION;

typedef enum WMT_STATUS {
    WMT_ERROR = 0,
    WMT_OPENED = 1,
    WMT_BUFFERING_START = 2,
    WMT_BUFFERING_STOP = 3,
    /* This and WMT_EOF are the same value, so a switch can have a case for only one of them. */
    WMT_END_OF_FILE = 4,
    WMT_EOF = 4,
    WMT_END_OF_SEGMENT = 5,
    WMT_END_OF_STREAMING = 6,
    WMT_STARTED = 12,
    WMT_STOPPED = 13,
    WMT_CLOSED = 15
} WMT_STATUS;

/* Flags of a sample from GetNextSample. */
#define WM_SF_CLEANPOINT 0x1
/* A bit of its own, so it can be combined with the clean point flag: both together are 3. Test
   with &, not ==. */
#define WM_SF_DISCONTINUITY 0x2

/* Media types, subtypes, format types and interface ids. */
extern const GUID WMMEDIATYPE_Audio;
extern const GUID WMMEDIATYPE_Video;
extern const GUID WMMEDIASUBTYPE_PCM;
extern const GUID WMFORMAT_WaveFormatEx;

/* com_object.h builds these names by putting IID_ before the interface's name, so a new interface
   has to follow the same spelling. */
extern const IID IID_IUnknown;
extern const IID IID_INSSBuffer;
extern const IID IID_IWMMediaProps;
extern const IID IID_IWMInputMediaProps;
extern const IID IID_IWMOutputMediaProps;
extern const IID IID_IWMStreamConfig;
extern const IID IID_IWMProfile;
extern const IID IID_IWMProfileManager;
extern const IID IID_IWMCodecInfo;
extern const IID IID_IWMWriter;
extern const IID IID_IWMWriterAdvanced;
extern const IID IID_IWMHeaderInfo;
extern const IID IID_IWMSyncReader;
extern const IID IID_IWMMetadataEditor;
extern const IID IID_IWMStatusCallback;
extern const IID IID_IWMReaderCallback;

/* There is no virtual destructor, so objects are never deleted through an interface pointer;
   Release does it. Callers and runtime must be built with the same order of methods here, as it
   fixes the layout of the call table. */
struct IUnknown {
    /* A successful call adds a reference that the caller must release. */
    virtual HRESULT QueryInterface(REFIID riid, void **ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

/* The length is the part in use and the maximum length is the room allocated; SetLength changes
   only the first. */
struct INSSBuffer : IUnknown {
    virtual HRESULT GetLength(DWORD *pdwLength) = 0;
    virtual HRESULT SetLength(DWORD dwLength) = 0;
    virtual HRESULT GetMaxLength(DWORD *pdwLength) = 0;
    virtual HRESULT GetBuffer(BYTE **ppdwBuffer) = 0;
    virtual HRESULT GetBufferAndLength(BYTE **ppdwBuffer, DWORD *pdwLength) = 0;
};

struct IWMMediaProps : IUnknown {
    virtual HRESULT GetType(GUID *pguidType) = 0;
    /* With pType null: the size in bytes of the media type and its format
     * block. With a buffer: the media type, pbFormat pointing into the same
     * buffer right after the structure. */
    virtual HRESULT GetMediaType(WM_MEDIA_TYPE *pType, DWORD *pcbType) = 0;
    virtual HRESULT SetMediaType(WM_MEDIA_TYPE *pType) = 0;
};

/* A ComObject that lists only this interface does not answer for IWMMediaProps by itself; its
   baseInterface() has to do so. */
struct IWMInputMediaProps : IWMMediaProps {
    virtual HRESULT GetConnectionName(WCHAR *pwszName, WORD *pcchName) = 0;
    virtual HRESULT GetGroupName(WCHAR *pwszName, WORD *pcchName) = 0;
};

struct IWMOutputMediaProps : IWMMediaProps {
    virtual HRESULT GetStreamGroupName(WCHAR *pwszName, WORD *pcchName) = 0;
    virtual HRESULT GetConnectionName(WCHAR *pwszName, WORD *pcchName) = 0;
};

/* One stream's settings. Getting or creating one from a profile gives the caller a reference to
   release. */
struct IWMStreamConfig : IUnknown {
    virtual HRESULT GetStreamType(GUID *pguidStreamType) = 0;
    virtual HRESULT GetStreamNumber(WORD *pwStreamNum) = 0;
    virtual HRESULT SetStreamNumber(WORD wStreamNum) = 0;
    virtual HRESULT GetStreamName(WCHAR *pwszStreamName, WORD *pcchStreamName) = 0;
    virtual HRESULT SetStreamName(const WCHAR *pwszStreamName) = 0;
    virtual HRESULT GetConnectionName(WCHAR *pwszInputName, WORD *pcchInputName) = 0;
    virtual HRESULT SetConnectionName(const WCHAR *pwszInputName) = 0;
    virtual HRESULT GetBitrate(DWORD *pdwBitrate) = 0;
    virtual HRESULT SetBitrate(DWORD pdwBitrate) = 0;
};

struct IWMProfile : IUnknown {
    virtual HRESULT GetVersion(WMT_VERSION *pdwVersion) = 0;
    virtual HRESULT GetName(WCHAR *pwszName, DWORD *pcchName) = 0;
    virtual HRESULT SetName(const WCHAR *pwszName) = 0;
    virtual HRESULT GetStreamCount(DWORD *pcStreams) = 0;
    virtual HRESULT GetStream(DWORD dwStreamIndex, IWMStreamConfig **ppConfig) = 0;
    /* Only creates the stream; it becomes part of the profile with AddStream, once it is set up. */
    virtual HRESULT CreateNewStream(REFGUID guidStreamType, IWMStreamConfig **ppConfig) = 0;
    virtual HRESULT AddStream(IWMStreamConfig *pConfig) = 0;
};

struct IWMProfileManager : IUnknown {
    virtual HRESULT CreateEmptyProfile(WMT_VERSION dwVersion, IWMProfile **ppProfile) = 0;
};

/* Formats are found by two indexes counted from 0, first the codec within the type and then the
   format within the codec. */
struct IWMCodecInfo : IUnknown {
    virtual HRESULT GetCodecInfoCount(REFGUID guidType, DWORD *pcCodecs) = 0;
    virtual HRESULT GetCodecFormatCount(REFGUID guidType, DWORD dwCodecIndex, DWORD *pcFormat) = 0;
    virtual HRESULT GetCodecFormat(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                                   IWMStreamConfig **ppIStreamConfig) = 0;
};

/* Stream number 0 stands for the file as a whole. */
struct IWMHeaderInfo : IUnknown {
    virtual HRESULT GetAttributeCount(WORD wStreamNum, WORD *pcAttributes) = 0;
    virtual HRESULT GetAttributeByIndex(WORD wIndex, WORD *pwStreamNum, WCHAR *pwszName, WORD *pcchNameLen,
                                        WMT_ATTR_DATATYPE *pType, BYTE *pValue, WORD *pcbLength) = 0;
    /* With pValue null: the type and the length in bytes. A buffer that is
     * too small is an error. Strings are UTF-16 with their terminator. */
    virtual HRESULT GetAttributeByName(WORD *pwStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE *pType, BYTE *pValue,
                                       WORD *pcbLength) = 0;
    /* The length is a WORD, so a value holds at most 65535 bytes, and a string at most 32767
       UTF-16 units with its terminator. */
    virtual HRESULT SetAttribute(WORD wStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type, const BYTE *pValue,
                                 WORD cbLength) = 0;
};

/* The order is profile, file name and, if needed, input properties, then BeginWriting, any number
   of samples and EndWriting. */
struct IWMWriter : IUnknown {
    virtual HRESULT SetProfileByID(REFGUID guidProfile) = 0;
    virtual HRESULT SetProfile(IWMProfile *pProfile) = 0;
    virtual HRESULT SetOutputFilename(const WCHAR *pwszFilename) = 0;
    virtual HRESULT GetInputCount(DWORD *pcInputs) = 0;
    virtual HRESULT GetInputProps(DWORD dwInputNum, IWMInputMediaProps **ppInput) = 0;
    virtual HRESULT SetInputProps(DWORD dwInputNum, IWMInputMediaProps *pInput) = 0;
    virtual HRESULT BeginWriting() = 0;
    virtual HRESULT EndWriting() = 0;
    virtual HRESULT AllocateSample(DWORD dwSampleSize, INSSBuffer **ppSample) = 0;
    /* Times are in units of 100 ns, so one second is 10000000. */
    virtual HRESULT WriteSample(DWORD dwInputNum, QWORD cnsSampleTime, DWORD dwFlags, INSSBuffer *pSample) = 0;
    virtual HRESULT Flush() = 0;
};

/* Not derived from IWMWriter: callers reach it from a writer through QueryInterface. */
struct IWMWriterAdvanced : IUnknown {
    virtual HRESULT SetLiveSource(BOOL fIsLiveSource) = 0;
    virtual HRESULT IsRealTime(BOOL *pfRealTime) = 0;
};

struct IWMSyncReader : IUnknown {
    virtual HRESULT Open(const WCHAR *pwszFilename) = 0;
    virtual HRESULT Close() = 0;
    /* Samples are pulled one at a time until NS_E_NO_MORE_SAMPLES; each buffer handed out is the
       caller's to release. */
    virtual HRESULT GetNextSample(WORD wStreamNum, INSSBuffer **ppSample, QWORD *pcnsSampleTime, QWORD *pcnsDuration,
                                  DWORD *pdwFlags, DWORD *pdwOutputNum, WORD *pwStreamNum) = 0;
    virtual HRESULT GetOutputCount(DWORD *pcOutputs) = 0;
    virtual HRESULT GetOutputProps(DWORD dwOutputNum, IWMOutputMediaProps **ppOutput) = 0;
};

/* The attributes themselves are read and set through IWMHeaderInfo, obtained from the same object;
   Flush saves the changes and must come before Close. */
struct IWMMetadataEditor : IUnknown {
    virtual HRESULT Open(const WCHAR *pwszFilename) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT Flush() = 0;
};

/* Implemented by the program and called by the runtime. dwType says how to read pValue, and
   pvContext is the program's own pointer, handed back as it was given. */
struct IWMStatusCallback : IUnknown {
    virtual HRESULT OnStatus(WMT_STATUS Status, HRESULT hr, WMT_ATTR_DATATYPE dwType, BYTE *pValue,
                             void *pvContext) = 0;
};

struct IWMReaderCallback : IWMStatusCallback {
    virtual HRESULT OnSample(DWORD dwOutputNum, QWORD cnsSampleTime, QWORD cnsSampleDuration, DWORD dwFlags,
                             INSSBuffer *pSample, void *pvContext) = 0;
};

extern "C" {
/* The factories have C linkage, so they are found by their plain names. Each returns its object
   through the last argument, with a reference that the caller owns. */
HRESULT WMCreateProfileManager(IWMProfileManager **ppProfileManager);
HRESULT WMCreateWriter(IUnknown *pUnkCert, IWMWriter **ppWriter);
HRESULT WMCreateSyncReader(IUnknown *pUnkCert, DWORD dwRights, IWMSyncReader **ppSyncReader);
HRESULT WMCreateEditor(IWMMetadataEditor **ppEditor);
}

#endif /* _WIN32 */

#include "mediaruntime/attribute_names.h"

#endif /* MEDIARUNTIME_WMSDK_H */
