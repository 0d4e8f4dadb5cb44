/*
 * Keeps named files inside one directory, where each name must pass validName before it is joined
 * to the path. A file is read whole or up to a bound, written through a temporary file and a
 * rename, and can be moved aside under a numbered name and later moved back. DocumentFiles holds
 * only the directory path, so each call looks at the disk afresh and reports failure in its return
 * value. The free functions at the end choose a per-user place for such a directory.
 */
#include "engine/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::engine {

namespace fs = std::filesystem;

DocumentFiles::DocumentFiles(fs::path directory) : dir_(std::move(directory)) {}

bool DocumentFiles::validName(const std::string& name) {
    // The cap leaves room for the suffixes that write and keepAside add: 200 characters plus
    // ".broken-9999" make 212, within the 255 bytes that common file systems allow for a name.
    if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return name.find("..") == std::string::npos;
}

bool DocumentFiles::exists(const std::string& name) const {
    if (!validName(name)) return false;
    std::error_code ec;
    return fs::is_regular_file(dir_ / name, ec);
}

std::optional<std::string> DocumentFiles::read(const std::string& name) const {
    if (!validName(name)) return std::nullopt;
    std::ifstream in(dir_ / name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    // An empty file inserts nothing, which sets failbit on `content` and not on `in`, so it comes
    // back as an empty string rather than as nullopt.
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
}

BoundedRead DocumentFiles::readAtMost(const std::string& name, std::size_t maxBytes) const {
    BoundedRead result;
    // A refused name keeps the default status, so the caller sees it as missing.
    if (!validName(name)) return result;
    // Non-blocking, so that a pipe in the file's place cannot stop the game at its open.
    int fd = ::open((dir_ / name).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        result.status =
            errno == ENOENT ? BoundedRead::Status::missing : BoundedRead::Status::failed;
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        result.status = BoundedRead::Status::failed;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        result.status = BoundedRead::Status::notAFile;
        return result;
    }
    // One byte beyond the bound tells a file of exactly the bound from a larger one, also when
    // the file grows while it is read.
    std::size_t wanted = maxBytes + 1;
    // The reported size only sets the first buffer. With a bound of 1000, a 10-byte file gets 11
    // bytes: one read fills 10, the next finds the end in the spare byte. A 5000-byte file gets
    // 1001, and filling them all proves it too large.
    if (info.st_size >= 0 && static_cast<std::uintmax_t>(info.st_size) < wanted)
        wanted = static_cast<std::size_t>(info.st_size) + 1;
    std::string text(wanted, '\0');
    std::size_t got = 0;
    bool ok = true;
    while (got <= maxBytes) {
        // A full buffer must grow first: a read of zero bytes returns 0 and would pass for the end
        // of the file.
        if (got == text.size()) text.resize(std::min(text.size() * 2, maxBytes + 1));
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok) {
        result.status = BoundedRead::Status::failed;
        return result;
    }
    if (got > maxBytes) {
        text.resize(maxBytes);
        result.status = BoundedRead::Status::tooLarge;
    } else {
        text.resize(got);
        result.status = BoundedRead::Status::read;
    }
    result.text = std::move(text);
    return result;
}

bool DocumentFiles::write(const std::string& name, const std::string& content) const {
    if (!validName(name)) return false;
    std::error_code ec;
    fs::create_directories(dir_, ec);
    fs::path target = dir_ / name;
    // The temporary file lies in the same directory because a rename cannot cross file systems,
    // and the process id keeps two running games from writing into the same one.
    fs::path temp = dir_ / ("." + name + ".tmp" + std::to_string(::getpid()));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* p = content.data();
    std::size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the rename makes it the file.
    if (ok && ::fsync(fd) != 0) ok = false;
    // Closing can still report a write error, so it counts before the rename. Until then the old
    // file is untouched.
    if (::close(fd) != 0) ok = false;
    if (ok) {
        fs::rename(temp, target, ec);
        ok = !ec;
    }
    if (!ok) {
        fs::remove(temp, ec);
        return false;
    }
    // Syncing the directory makes the rename itself last through a power cut. The new file is
    // already in place, so a failure here does not change the result.
    int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool DocumentFiles::remove(const std::string& name) const {
    if (!validName(name)) return false;
    std::error_code ec;
    return fs::remove(dir_ / name, ec);
}

std::optional<std::string> DocumentFiles::keepAside(const std::string& name) const {
    if (!exists(name)) return std::nullopt;
    for (int n = 1; n < 10000; ++n) {
        std::string aside = name + ".broken-" + std::to_string(n);
        std::error_code ec;
        // A rename would silently replace an existing file, so the first free number is taken:
        // with "a.broken-1" present, "a" becomes "a.broken-2".
        if (fs::exists(dir_ / aside, ec)) continue;
        fs::rename(dir_ / name, dir_ / aside, ec);
        if (ec) return std::nullopt;
        return aside;
    }
    return std::nullopt;
}

bool DocumentFiles::putBack(const std::string& aside, const std::string& name) const {
    if (!validName(aside) || !validName(name)) return false;
    std::error_code ec;
    // symlink_status looks at the link itself, so even a link that points nowhere counts as the
    // name being taken.
    if (fs::exists(fs::symlink_status(dir_ / name, ec))) return false;
    fs::rename(dir_ / aside, dir_ / name, ec);
    return !ec;
}

fs::path xdgBaseDirectory(const char* variable, const fs::path& underHome) {
    if (const char* v = std::getenv(variable); v && fs::path(v).is_absolute()) return v;
    if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute())
        return fs::path(home) / underHome;
    return {};
}

fs::path defaultDataDirectory() {
    fs::path base = xdgBaseDirectory("XDG_DATA_HOME", fs::path(".local") / "share");
    return (base.empty() ? fs::temp_directory_path() : base) / "vesk";
}

}  // namespace vesk::engine
