#include "regular_file.h"

#include "textkit/utf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mediaruntime {

bool pathOfFileName(const char16_t *name, std::string *path) {
    if (name == nullptr) return false;
    const std::u16string_view text(name);
    if (text.empty() || !textkit::isValidUtf16(text)) return false;
    *path = textkit::utf16ToUtf8(text);
    return true;
}

namespace {

bool namesSomethingElse(const std::string &path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// Whether the open descriptor is a regular file, made blocking again and,
// for FileUse::Create, emptied.
bool makeReady(int fd, FileUse use) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    return use != FileUse::Create || ::ftruncate(fd, 0) == 0;
}

}  // namespace

std::FILE *openRegularFile(const std::string &path, FileUse use) {
    // A device is not even opened: opening some has effects of its own.
    if (namesSomethingElse(path)) return nullptr;
    // Checked again on what was opened, in case the name changed meanwhile;
    // O_NONBLOCK keeps the open of a FIFO from waiting, and no O_TRUNC, so
    // only a file found regular is emptied.
    const int access = use == FileUse::Read ? O_RDONLY : O_RDWR | O_CREAT;
    const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE *file = makeReady(fd, use) ? ::fdopen(fd, use == FileUse::Read ? "rb" : "w+b") : nullptr;
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace mediaruntime
