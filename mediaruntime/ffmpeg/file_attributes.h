// The attributes of an ASF file as the runtime's header interface shows
// them, with their stored types: the content description's texts and the
// extended content description's values (read here, every length checked),
// the metadata objects' values (read by TagLib), and the values the file
// properties hold ("Duration", "Bitrate", "FileSize").
#ifndef MEDIARUNTIME_FFMPEG_FILE_ATTRIBUTES_H
#define MEDIARUNTIME_FFMPEG_FILE_ATTRIBUTES_H

#include "asf/header_reader.h"
#include "attribute_store.h"

#include <memory>
#include <string>

namespace mediaruntime {

using asf::FileProperties;

// The tags of a file, by the rules of IWMHeaderInfo. Where a name is stored
// more than once, the content description comes first, then the extended
// content description, then the metadata objects. The values of the file
// properties object answer by name only; the tags also by index.
class FileAttributes {
public:
    // Fails for a file that is not readable ASF; NS_E_FILE_OPEN_FAILED for a
    // name that cannot be opened or is not a regular file (a FIFO or a
    // device is never opened for reading).
    HRESULT load(const std::string &path);
    void clear();
    bool loaded() const { return loaded_; }
    const FileProperties &properties() const { return properties_; }
    // False when a header object claims more entries than it can hold: a
    // reader that takes the count on trust (FFmpeg's, TagLib's) would read
    // millions of empty entries past the object's end.
    bool entryCountsFit() const { return countsFit_; }

    HRESULT getByName(WORD *streamNumber, const WCHAR *name, WMT_ATTR_DATATYPE *type, BYTE *value, WORD *length) const;
    const AttributeStore &tags() const { return tags_; }

private:
    void addTags(const std::vector<Attribute> &attributes);
    void addMetadata(const std::string &path);
    void addTag(WORD streamNumber, const WCHAR *name, WMT_ATTR_DATATYPE type, const std::vector<BYTE> &value);
    bool loaded_ = false;
    bool countsFit_ = true;
    FileProperties properties_;
    AttributeStore tags_;
};

}  // namespace mediaruntime

#endif
