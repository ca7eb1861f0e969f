/*
 * Makes a temporary copy of a cue sheet for libcdio, without a leading byte order mark and without
 * lines whose command is not in the known list. SheetCopy::make returns false when a step fails
 * and also when the sheet needs no change. The copy lies in a folder of its own beside a link to
 * the audio data, and the destructor removes both, so the object must live as long as the copy is
 * in use.
 */
#include "ripcore/sheet_for_libcdio.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "ripcore/small_file.h"

namespace ripcore {

namespace {

// The commands libcdio's cue reader knows.
const std::set<std::string> kKnownCommands = {"CATALOG",   "CDTEXTFILE", "FILE",     "FLAGS",    "INDEX",      "ISRC",
                                              "PERFORMER", "POSTGAP",    "PREGAP",   "REM",      "SONGWRITER", "TITLE",
                                              "TRACK",     "ARRANGER",   "COMPOSER", "MESSAGE",  "DISC_ID",    "GENRE",
                                              "TOC_INFO1", "TOC_INFO2",  "UPC_EAN",  "SIZE_INFO"};

// The word is put in capitals, so "file" matches FILE. Stopping at '\r' lets sheets with Windows
// line ends match too.
std::string firstWord(const std::string &line) {
    std::size_t from = line.find_first_not_of(" \t");
    if (from == std::string::npos) return "";
    std::size_t to = line.find_first_of(" \t\r", from);
    std::string word = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
    return word;
}

// A FILE line with its quoted name made absolute, as the copy lies elsewhere.
std::string absoluteFileLine(const std::string &line, const std::string &folder) {
    const std::size_t open = line.find('"');
    // Names that are already absolute, and lines without a quote, stay as they are. With the
    // folder "/cd/", FILE "a.bin" becomes FILE "/cd/a.bin".
    if (open == std::string::npos || open + 1 >= line.size() || line[open + 1] == '/') return line;
    return line.substr(0, open + 1) + folder + line.substr(open + 1);
}

}  // namespace

SheetCopy::~SheetCopy() {
    if (folder_.empty()) return;
    // rmdir removes only an empty folder, so its entries go first. Unlinking disc.bin removes the
    // link, not the audio it points to.
    unlink(path_.c_str());
    unlink((folder_ + "/disc.bin").c_str());
    rmdir(folder_.c_str());
}

bool SheetCopy::make(const std::string &sheet, const std::string &dataFile, std::vector<std::string> &notes) {
    std::string text, error;
    if (!readSmallFile(sheet, 1 << 20, text, error)) return false;
    bool changed = text.rfind("\xEF\xBB\xBF", 0) == 0;
    if (changed) text.erase(0, 3);
    const std::size_t slash = sheet.rfind('/');
    // The trailing slash is kept, because absoluteFileLine puts the name directly after the
    // folder.
    std::string folder = slash == std::string::npos ? "" : sheet.substr(0, slash + 1);
    if (folder.empty() || folder[0] != '/') {
        char here[4096];
        if (!getcwd(here, sizeof here)) return false;
        folder = std::string(here) + "/" + folder;
    }
    std::string copy;
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        const std::string command = firstWord(line);
        // A blank line has an empty command and is copied.
        if (!command.empty() && !kKnownCommands.count(command)) {
            notes.push_back(sheet + ": line " + std::to_string(number) + ": command " + command +
                            " not known, left out");
            changed = true;
            continue;
        }
        copy += (command == "FILE" ? absoluteFileLine(line, folder) : line) + "\n";
    }
    if (!changed) return false;
    // libcdio reads the audio from the .bin file of the sheet's own name.
    char *data = realpath(dataFile.c_str(), nullptr);
    if (!data) return false;
    const std::string dataPath = data;
    free(data);
    char folderName[] = "/tmp/cdrip-sheet-XXXXXX";
    if (!mkdtemp(folderName)) return false;
    // Stored at once, so the destructor also clears up when a later step fails.
    folder_ = folderName;
    path_ = folder_ + "/disc.cue";
    if (symlink(dataPath.c_str(), (folder_ + "/disc.bin").c_str()) != 0) return false;
    std::FILE *out = std::fopen(path_.c_str(), "wb");
    bool written = out && std::fwrite(copy.data(), 1, copy.size(), out) == copy.size();
    if (out && std::fclose(out) != 0) written = false;
    return written;
}

}  // namespace ripcore
