/*
 * Writes an executable bash script that plays an encoder killed halfway through its work.
 */
#include "testsupport/stand_in_programs.h"

#include <fstream>
#include <sys/stat.h>

namespace testsupport {

std::string writeDyingEncoder(const std::string &path) {
    std::ofstream out(path);
    out << "#!/bin/bash\n"
           "set -- $1\n"
           "r=$((16#$1)); w=$((16#$2))\n"
           "name=$(head -c 261 <&$r | tr -d '\\000')\n"
           "touch \"$name.wma\"\n"
           "printf '\\000' >&$w\n"
           "kill -9 $$\n";
    // Closing flushes the script, so the file is complete before anyone runs it.
    out.close();
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace testsupport
