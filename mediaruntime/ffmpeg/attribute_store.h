// The file-level attributes a writer will store, with their types, by the
// rules of IWMHeaderInfo; asf/header_writer.h gives them their ASF form.
#ifndef MEDIARUNTIME_FFMPEG_ATTRIBUTE_STORE_H
#define MEDIARUNTIME_FFMPEG_ATTRIBUTE_STORE_H

#include "asf/asf_format.h"

#include <string>
#include <vector>

namespace mediaruntime {

using asf::Attribute;

class AttributeStore {
public:
    // IWMHeaderInfo::SetAttribute for stream 0. Sizes must fit the type
    // (DWORD and BOOL 4 bytes, QWORD 8, WORD 2, a string an even count); a
    // string without a terminator gets one. A null value with length 0
    // removes the attribute. Names the file properties own ("Duration",
    // "Bitrate", "FileSize", ...) are read-only.
    HRESULT set(WORD streamNumber, const WCHAR *name, WMT_ATTR_DATATYPE type, const BYTE *value, WORD length);
    // With value null: type and length. A buffer smaller than the value is
    // NS_E_SDK_BUFFERTOOSMALL (length then holds the size needed); an unknown
    // name is ASF_E_NOTFOUND.
    HRESULT getByName(WORD *streamNumber, const WCHAR *name, WMT_ATTR_DATATYPE *type, BYTE *value, WORD *length) const;
    HRESULT count(WORD streamNumber, WORD *count) const;
    HRESULT getByIndex(WORD index, WORD *streamNumber, WCHAR *name, WORD *nameLength, WMT_ATTR_DATATYPE *type,
                       BYTE *value, WORD *length) const;

    const std::vector<Attribute> &attributes() const { return attributes_; }

private:
    const Attribute *find(const std::u16string &name) const;
    std::vector<Attribute> attributes_;
};

}  // namespace mediaruntime

#endif
