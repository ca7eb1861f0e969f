/*
 * Turns a user's JSON metadata file into a MetadataLayer and refuses whatever it does not
 * recognise, instead of skipping it. The text is read under a size limit, parsed with a watch for
 * repeated names, then walked from the root object down to the track entries. The helpers report a
 * bad field by throwing, and parseMetadataJson turns that and the JSON library's exceptions into a
 * message, so callers see only a bool and `error`.
 */
#include "ripcore/metadata_file.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "ripcore/small_file.h"

namespace ripcore {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxFileBytes = 1 << 20;

// A refusal that names the field; thrown only inside this file.
struct Refusal {
    std::string message;
};

[[noreturn]] void refuse(const std::string &field, const std::string &why) {
    throw Refusal{"field \"" + field + "\" " + why};
}

// `prefix` is the path to the object, empty for the root, so a stray name in the third track entry
// is reported as "tracks[2].name".
void checkKnown(const json &object, const std::string &prefix, std::initializer_list<const char *> known) {
    for (const auto &item : object.items()) {
        if (std::none_of(known.begin(), known.end(), [&](const char *k) { return item.key() == k; })) {
            std::string list;
            for (const char *k : known) list += std::string(list.empty() ? "" : ", ") + k;
            refuse(prefix + item.key(), "is not known (known: " + list + ")");
        }
    }
}

// A null value counts as absent. The pointer refers into `object` and lives no longer than it
// does.
const json *member(const json &object, const char *name) {
    const auto found = object.find(name);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

// An absent member leaves `field` unset, while "" sets it to an empty string, so the two stay
// distinguishable.
void text(const json &object, const char *name, const std::string &prefix, std::optional<std::string> &field) {
    if (const json *value = member(object, name)) {
        if (!value->is_string()) refuse(prefix + name, "must be text");
        field = value->get<std::string>();
    }
}

// An empty code skips `valid` and is kept as "". The field is filled before the check, which is
// harmless because a refusal clears the whole layer.
void code(const json &object, const char *name, const std::string &prefix, std::optional<std::string> &field,
          bool (*valid)(const std::string &), const char *shape) {
    text(object, name, prefix, field);
    if (field && !field->empty() && !valid(*field)) refuse(prefix + name, std::string("must be ") + shape);
}

void year(const json &object, AlbumFields &album) {
    const json *value = member(object, "year");
    if (!value) return;
    // 1999 is stored as "1999"; -1 and 1999.5 are not unsigned integers and are refused. Text is
    // taken as it stands, without a range check.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() <= 9999)
        album.year = std::to_string(value->get<std::uint64_t>());
    else if (value->is_string())
        album.year = value->get<std::string>();
    else
        refuse("year", "must be text or a whole number from 0 to 9999");
}

// An entry without a number follows the one before it in the list: after track 5 comes 6, and a
// first entry gets 1, as `previous` starts at 0.
int trackNumber(const json &entry, const std::string &prefix, int previous) {
    const json *value = member(entry, "number");
    if (!value) {
        if (previous >= 99) refuse(prefix + "number", "is missing, and the entry before is track 99");
        return previous + 1;
    }
    if (!value->is_number_unsigned() || value->get<std::uint64_t>() < 1 || value->get<std::uint64_t>() > 99)
        refuse(prefix + "number", "must be a whole number from 1 to 99");
    return static_cast<int>(value->get<std::uint64_t>());
}

void tracks(const json &list, MetadataLayer &layer) {
    if (!list.is_array()) refuse("tracks", "must be a list of objects");
    int previous = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string prefix = "tracks[" + std::to_string(i) + "].";
        const json &entry = list[i];
        if (!entry.is_object()) refuse("tracks[" + std::to_string(i) + "]", "must be an object");
        checkKnown(entry, prefix, {"number", "title", "artist", "isrc"});
        const int number = trackNumber(entry, prefix, previous);
        // Must come before the operator[] below, which creates the entry. Numbers 2, 1 and then
        // none are refused here, since the third entry works out as 2 again.
        if (layer.tracks.count(number))
            refuse(prefix + "number", "gives track " + std::to_string(number) + " a second time");
        TrackFields &track = layer.tracks[number];
        text(entry, "title", prefix, track.title);
        text(entry, "artist", prefix, track.artist);
        code(entry, "isrc", prefix, track.isrc, isValidIsrc, "12 letters and digits like \"USRC17607839\"");
        previous = number;
    }
}

// JSON leaves a name given twice in one object to the reader (the last
// would win silently); a file that says two things of one field is refused.
json parseRefusingRepeatedNames(const std::string &text) {
    // A stack with one list per open object, so "title" may recur in different track entries but
    // not within one.
    std::vector<std::vector<std::string>> names;  // of each object open
    std::string repeated;
    json root = json::parse(text, [&](int, json::parse_event_t event, json &value) {
        if (event == json::parse_event_t::object_start)
            names.emplace_back();
        else if (event == json::parse_event_t::object_end && !names.empty())
            names.pop_back();
        else if (event == json::parse_event_t::key && !names.empty() && repeated.empty()) {
            std::vector<std::string> &seen = names.back();
            const std::string name = value.get<std::string>();
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) repeated = name;
            seen.push_back(name);
        }
        return true;
    });
    // Checked only after the parse has returned, so a syntax error anywhere in the text is
    // reported first.
    if (!repeated.empty()) refuse(repeated, "is given twice in one object");
    return root;
}

void document(const json &root, MetadataLayer &layer) {
    if (!root.is_object()) throw Refusal{"the file must hold one JSON object"};
    checkKnown(root, "", {"album", "artist", "year", "genre", "comment", "catalog", "tracks"});
    text(root, "album", "", layer.album.album);
    text(root, "artist", "", layer.album.artist);
    year(root, layer.album);
    text(root, "genre", "", layer.album.genre);
    text(root, "comment", "", layer.album.comment);
    code(root, "catalog", "", layer.album.catalog, isValidCatalog, "13 digits");
    if (const json *list = member(root, "tracks")) tracks(*list, layer);
}

}  // namespace

bool parseMetadataJson(const std::string &text, MetadataLayer &layer, std::string &error) {
    layer = MetadataLayer{};
    try {
        document(parseRefusingRepeatedNames(text), layer);
        return true;
    } catch (const json::parse_error &e) {
        // "[json.exception.parse_error.101] parse error at line 3, column 12: ..."
        const std::string what = e.what();
        const std::size_t tagEnd = what.find("] ");
        error = "not JSON: " + (tagEnd == std::string::npos ? what : what.substr(tagEnd + 2));
    } catch (const Refusal &r) {
        error = r.message;
    } catch (const json::exception &e) {
        error = e.what();
    }
    // A refusal can come after some fields and tracks are already stored; none of them may reach
    // the caller.
    layer = MetadataLayer{};
    return false;
}

bool readMetadataFile(const std::string &path, MetadataLayer &layer, std::string &error) {
    std::string text;
    if (!readSmallFile(path, kMaxFileBytes, text, error)) {
        // No path is added here, as readSmallFile's message already names it.
        error = "metadata file: " + error;
        return false;
    }
    // Exactly 1048576 bytes pass; one more is refused before parsing, so a cut-off text is never
    // parsed.
    if (text.size() > kMaxFileBytes)
        error = "larger than 1 MiB";
    else if (parseMetadataJson(text, layer, error))
        return true;
    error = "metadata file " + path + ": " + error;
    return false;
}

}  // namespace ripcore
