/*
 * Gathers a rip's metadata from three layers, the source's own fields, an optional metadata file
 * and the request's options, and merges them for the given audio tracks.
 */
#include "ripcore/rip_metadata.h"

#include "ripcore/metadata_file.h"
#include "ripcore/source_metadata.h"

namespace ripcore {

bool gatherRipMetadata(const std::string &source, const std::vector<int> &audioTracks,
                       const RipMetadataRequest &request, RipMetadata &metadata, std::string &error) {
    MetadataLayer file;
    // Read and checked before the source, so a bad file ends the call with metadata untouched.
    // With no file named, the layer joins the merge empty.
    if (!request.metadataFile.empty()) {
        if (!readMetadataFile(request.metadataFile, file, error)) return false;
        if (!layerFitsDisc(file, audioTracks, error)) {
            error = "metadata file " + request.metadataFile + ": " + error;
            return false;
        }
    }
    SourceMetadata own = readSourceMetadata(source);
    MetadataLayer options;
    options.album = request.options;
    metadata.disc = mergeMetadata(audioTracks, {&own.fields, &file, &options});
    metadata.pregapStarts = std::move(own.pregapStarts);
    metadata.warnings = std::move(own.warnings);
    return true;
}

}  // namespace ripcore
