// The file-level attributes a writer will store, with their types, and
// their ASF form: "Title", "Author", "Copyright", "Description" and "Rating"
// go to the content description object, all others to the extended content
// description object.
#ifndef MEDIARUNTIME_FFMPEG_ATTRIBUTE_STORE_H
#define MEDIARUNTIME_FFMPEG_ATTRIBUTE_STORE_H

#include "com_object.h"

#include <string>
#include <vector>

namespace mediaruntime {

struct Attribute {
    std::u16string name;
    WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
    // As IWMHeaderInfo hands it out: numbers in host order, strings UTF-16
    // with their terminator.
    std::vector<BYTE> value;
};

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
    HRESULT getByName(WORD *streamNumber, const WCHAR *name, WMT_ATTR_DATATYPE *type, BYTE *value,
                      WORD *length) const;
    HRESULT count(WORD streamNumber, WORD *count) const;
    HRESULT getByIndex(WORD index, WORD *streamNumber, WCHAR *name, WORD *nameLength, WMT_ATTR_DATATYPE *type,
                       BYTE *value, WORD *length) const;

    const std::vector<Attribute> &attributes() const { return attributes_; }

    // The ASF header objects that hold the attributes (none, one or two),
    // ready to be placed in a header object; objectCount says how many.
    std::vector<BYTE> headerObjects(DWORD *objectCount) const;

private:
    const Attribute *find(const std::u16string &name) const;
    std::vector<Attribute> attributes_;
};

}  // namespace mediaruntime

#endif
