// IWMHeaderInfo over the attributes of the file an object has open, for the
// reader and the metadata editor alike. Read only: this runtime writes
// attributes only through the writer.
#ifndef MEDIARUNTIME_FFMPEG_FILE_HEADER_INFO_H
#define MEDIARUNTIME_FFMPEG_FILE_HEADER_INFO_H

#include "file_attributes.h"

#include <new>

namespace mediaruntime {

// Answers header queries from one FileAttributes, which the derived object fills through
// openAttributes and empties through closeAttributes. Until a load has succeeded, and again after
// closing, the getters return NS_E_INVALID_REQUEST without looking at their arguments. Count and
// index queries go to the stored tags alone, while a query by name also reaches the values of the
// file properties.
template <typename Main>
class FileHeaderInfo : public ComObject<Main, IWMHeaderInfo> {
public:
    HRESULT GetAttributeCount(WORD streamNumber, WORD *count) override {
        if (!attributes_.loaded()) return NS_E_INVALID_REQUEST;
        return attributes_.tags().count(streamNumber, count);
    }
    HRESULT GetAttributeByIndex(WORD index, WORD *streamNumber, WCHAR *name, WORD *nameLength, WMT_ATTR_DATATYPE *type,
                                BYTE *value, WORD *length) override {
        if (!attributes_.loaded()) return NS_E_INVALID_REQUEST;
        return attributes_.tags().getByIndex(index, streamNumber, name, nameLength, type, value, length);
    }
    HRESULT GetAttributeByName(WORD *streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE *type, BYTE *value,
                               WORD *length) override {
        if (!attributes_.loaded()) return NS_E_INVALID_REQUEST;
        return attributes_.getByName(streamNumber, name, type, value, length);
    }
    HRESULT SetAttribute(WORD, LPCWSTR, WMT_ATTR_DATATYPE, const BYTE *, WORD) override { return E_NOTIMPL; }

protected:
    // load clears first and sets its loaded flag last, so a load cut short keeps the getters
    // refusing. The clear here also drops the tags stored before memory ran out.
    HRESULT openAttributes(const std::string &path) {
        try {
            return attributes_.load(path);
        } catch (const std::bad_alloc &) {
            attributes_.clear();
            return E_OUTOFMEMORY;
        }
    }
    void closeAttributes() { attributes_.clear(); }
    const FileAttributes &attributes() const { return attributes_; }

private:
    FileAttributes attributes_;
};

}  // namespace mediaruntime

#endif
