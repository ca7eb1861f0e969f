// IWMMetadataEditor: a file's attributes through IWMHeaderInfo. This
// runtime's editor reads only; nothing is ever written to the file.
#ifndef MEDIARUNTIME_FFMPEG_METADATA_EDITOR_H
#define MEDIARUNTIME_FFMPEG_METADATA_EDITOR_H

#include "file_header_info.h"

namespace mediaruntime {

class MetadataEditor final : public FileHeaderInfo<IWMMetadataEditor> {
public:
    HRESULT Open(const WCHAR *fileName) override;
    HRESULT Close() override;
    HRESULT Flush() override;

private:
    bool open_ = false;
};

}  // namespace mediaruntime

#endif
