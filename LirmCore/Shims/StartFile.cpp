#include "LirmCore/Shims/StartFile.hpp"

#include "LirmCore/Shims/ShimError.hpp"
#include "LirmCore/Shims/ShimText.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lirm::StartFile {

namespace {

constexpr mode_t newFileMode = 0644;

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(pos));
            return out;
        }
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

std::string joined(const std::vector<std::string_view>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += parts[i];
    }
    return out;
}

bool tagged(std::string_view line) {
    return line.find(ShimText::tag) != std::string_view::npos;
}

// The text of a file that is about to be changed; empty for a missing file.
std::string editableText(const std::filesystem::path& file) {
    std::optional<std::string> bytes = read(file);
    if (!bytes) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            throw ShimError::danglingLink(file);
        }
        return {};
    }
    if (isReadOnly(file)) {
        throw ShimError::readOnly(file);
    }
    if (!Unicode::isValidUTF8(*bytes)) {
        throw ShimError::notText(file);
    }
    return std::move(*bytes);
}

void replace(const std::filesystem::path& file, std::string_view text) {
    // The user may keep a start file private (0600); a new file is readable
    // as every shell start file is.
    struct stat info {};
    const mode_t mode = ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : newFileMode;
    SecureFS::write(text, file, mode);
}

} // namespace

std::optional<std::string> read(const std::filesystem::path& file) {
    // Non-blocking, so that a FIFO planted in place of a start file cannot
    // stall the caller; only a regular file is read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw ShimError::unreadable(file, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw ShimError::unreadable(file, error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw ShimError::notAFile(file);
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            throw ShimError::unreadable(file, error);
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void checkEditable(const std::filesystem::path& file) {
    (void)editableText(file);
}

bool isReadOnly(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return false;
    }
    // Its folder would let the file be replaced all the same; what counts is whether the user
    // may write the file itself (root may write any, so the mode bits speak for it too).
    return (info.st_mode & S_IWUSR) == 0 || ::access(file.c_str(), W_OK) != 0;
}

std::string withLastLine(std::string_view text, std::string_view line) {
    std::vector<std::string_view> kept;
    for (std::string_view part : lines(text)) {
        if (!tagged(part)) {
            kept.push_back(part);
        }
    }
    while (!kept.empty() && kept.back().empty()) {
        kept.pop_back();
    }
    kept.push_back(line);
    return joined(kept) + "\n";
}

std::string withLineAppended(std::string_view text, std::string_view line) {
    if (text.find(ShimText::tag) != std::string_view::npos) {
        return std::string(text);
    }
    std::string out(text);
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    out += line;
    out += '\n';
    return out;
}

std::string withoutTagged(std::string_view text) {
    std::vector<std::string_view> kept;
    for (std::string_view part : lines(text)) {
        if (!tagged(part)) {
            kept.push_back(part);
        }
    }
    return joined(kept);
}

bool ensureLastLine(std::string_view line, const std::filesystem::path& file) {
    // A missing file reads as empty, which always differs from the result.
    const std::string before = editableText(file);
    const std::string after = withLastLine(before, line);
    if (after == before) {
        return false;
    }
    replace(file, after);
    return true;
}

bool appendOnce(std::string_view line, const std::filesystem::path& file) {
    const std::string before = editableText(file);
    const std::string after = withLineAppended(before, line);
    if (after == before) {
        return false;
    }
    replace(file, after);
    return true;
}

bool removeTagged(const std::filesystem::path& file) {
    const std::optional<std::string> before = read(file);
    if (!before || before->find(ShimText::tag) == std::string::npos) {
        return false;
    }
    if (!Unicode::isValidUTF8(*before)) {
        throw ShimError::notText(file);
    }
    if (isReadOnly(file)) {
        throw ShimError::readOnly(file);
    }
    replace(file, withoutTagged(*before));
    return true;
}

} // namespace lirm::StartFile
