// A FLAC file's Vorbis comments as mutagen reads them, for the tests that
// check tags with a reader other than the one that wrote them.
#ifndef TESTS_RIP_MUTAGEN_TAGS_H
#define TESTS_RIP_MUTAGEN_TAGS_H

#include <cstdio>
#include <string>

namespace riptest {

// One "NAME=value" a line, sorted (TagLib writes them in its own order).
inline std::string mutagenComments(const std::string &path) {
    const std::string command =
        "/usr/bin/python3 -c 'import sys, mutagen.flac\n"
        "f = mutagen.flac.FLAC(sys.argv[1])\n"
        "for line in sorted(k.upper() + \"=\" + v for k, v in (f.tags or [])): sys.stdout.buffer.write((line + "
        "\"\\n\").encode())' '" +
        path + "' 2>&1";
    std::string out;
    if (std::FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

}  // namespace riptest

#endif
