/*
 * Builds the output file name of each track from a pattern of % fields. checkNameTemplate vets the
 * pattern beforehand; trackFileNames then fills it in per track, makes the result fit for a file
 * system and keeps the names of one call distinct. fieldValue is the one list of known fields,
 * shared by the check and the filling, so the two cannot disagree.
 */
#include "ripcore/track_naming.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

#include "ripcore/text_utf8.h"

namespace ripcore {

namespace {

constexpr std::size_t kMaxNameBytes = 200;

std::string twoDigits(int number) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", number);
    return text;
}

std::string trimDotsAndSpaces(const std::string &name) {
    const std::size_t first = name.find_first_not_of(". ");
    if (first == std::string::npos) return "";
    return name.substr(first, name.find_last_not_of(". ") - first + 1);
}

std::string asciiLower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isWindowsDeviceName(const std::string &name) {
    // Only the part before the first dot counts, in any case: "Aux.live" matches just as "aux"
    // does.
    const std::string stem = asciiLower(name.substr(0, name.find('.')));
    for (const char *device : {"con", "prn", "aux", "nul"})
        if (stem == device) return true;
    return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

// The value of field `letter` for the track, or false for no such field.
bool fieldValue(char letter, const DiscMetadata &disc, const TrackMetadata &track, std::string &value) {
    switch (letter) {
    case 'n':
        value = twoDigits(track.number);
        return true;
    case 't':
        value = track.title;
        return true;
    case 'a':
        value = track.artist;
        return true;
    case 'A':
        value = disc.album.album;
        return true;
    case 'y':
        value = disc.album.year;
        return true;
    case 'g':
        value = disc.album.genre;
        return true;
    case '%':
        value = "%";
        return true;
    default:
        return false;
    }
}

std::string fillIn(const std::string &pattern, const DiscMetadata &disc, const TrackMetadata &track) {
    std::string name, value;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // An unknown field or a lone trailing % is copied as it stands. Skipping the letter after
        // a match makes "%%n" come out as "%n" rather than a percent sign and a number.
        if (pattern[i] == '%' && i + 1 < pattern.size() && fieldValue(pattern[i + 1], disc, track, value)) {
            name += value;
            ++i;
        } else {
            name += pattern[i];
        }
    }
    return name;
}

}  // namespace

bool checkNameTemplate(const std::string &pattern, std::string &error) {
    std::string value;
    // Blank metadata will do, since only whether the field exists matters here, not its value.
    const DiscMetadata none;
    const TrackMetadata track;
    if (pattern.empty()) {
        error = "the name template is empty";
        return false;
    }
    if (pattern.find('/') != std::string::npos) {
        error = "the name template holds a '/': the files go into one folder, chosen with -o";
        return false;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 == pattern.size()) {
            error = "the name template ends in a lone '%' (write %% for a percent sign)";
            return false;
        }
        if (!fieldValue(pattern[i + 1], none, track, value)) {
            error = std::string("the name template has an unknown field %") + pattern[i + 1] +
                    " (known: %n %t %a %A %y %g %%)";
            return false;
        }
        // Steps over the letter, so the second % of "%%" is not taken for the start of another
        // field.
        ++i;
    }
    return true;
}

std::string safeFileName(const std::string &name) {
    std::string safe = asUtf8(name);
    for (char &c : safe) {
        const auto byte = static_cast<unsigned char>(c);
        // The template holds no '/', but a title or artist may: "AC/DC" becomes "AC_DC" instead of
        // naming a folder.
        if (byte < 0x20 || byte == 0x7F || std::strchr("/\\:*?\"<>|", c)) c = '_';
    }
    // Trimmed before the cut so that leading dots and spaces don't use up the byte limit, and
    // again after it because the cut can leave a space or dot at the end.
    safe = trimDotsAndSpaces(truncateUtf8(trimDotsAndSpaces(safe), kMaxNameBytes));
    if (isWindowsDeviceName(safe)) safe += '_';
    return safe;
}

std::vector<std::string> trackFileNames(const std::string &pattern, const DiscMetadata &disc,
                                        const std::vector<int> &tracks) {
    std::vector<std::string> names;
    std::set<std::string> taken;  // lower-cased
    for (int number : tracks) {
        TrackMetadata track;
        if (const TrackMetadata *known = disc.track(number)) track = *known;
        track.number = number;
        std::string name = safeFileName(fillIn(pattern, disc, track));
        // A title of nothing but dots and spaces trims away entirely; track 7 is then "track07".
        if (name.empty()) name = "track" + twoDigits(number);
        std::string unique = name;
        // Compared in lower case, so "Intro" and "intro" clash where a file system ignores case:
        // the second becomes "intro (2)", a third "intro (3)".
        for (int n = 2; taken.count(asciiLower(unique)); ++n) unique = name + " (" + std::to_string(n) + ")";
        taken.insert(asciiLower(unique));
        names.push_back(unique);
    }
    return names;
}

}  // namespace ripcore
