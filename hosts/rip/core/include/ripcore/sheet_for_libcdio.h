// libcdio refuses a cue sheet that starts with a byte-order mark or holds a
// command it does not know (which other programs write). Such a sheet is
// copied without them, with its file names made absolute, for libcdio to
// open instead.
#ifndef RIPCORE_SHEET_FOR_LIBCDIO_H
#define RIPCORE_SHEET_FOR_LIBCDIO_H

#include <string>
#include <vector>

namespace ripcore {

// A copy of a sheet in a temporary folder, removed with the object.
class SheetCopy {
public:
    SheetCopy() = default;
    ~SheetCopy();
    SheetCopy(const SheetCopy &) = delete;
    SheetCopy &operator=(const SheetCopy &) = delete;

    // Writes the copy of `sheet`, whose one data file is `dataFile`; false
    // when there is nothing to leave out (the copy would not help) or it
    // cannot be written. `notes` names each line left out by its number.
    bool make(const std::string &sheet, const std::string &dataFile, std::vector<std::string> &notes);
    const std::string &path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

}  // namespace ripcore

#endif
