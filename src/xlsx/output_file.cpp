/*
 * Writes to a temporary file that takes the target's place only on commit, or to an unnamed
 * temporary that finish_unlinked hands back for reading. Bytes gather in a 1 MiB buffer that flush
 * sends out with pwrite at offset_, so seek can aim later writes anywhere. write, flush and seek
 * never throw; they keep a failure in error_, and check, commit or finish_unlinked throw it.
 */
#include "xlsx/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

namespace plexa::xlsx {

namespace {

constexpr size_t kBufferSize = size_t(1) << 20;

// A new, empty file `dir` + ".~" + eight random letters, made with the permissions a new file
// gets (not mkstemp's 0600, which a rename would keep). Returns its descriptor and sets `name`.
int create_unique(const std::string& dir, std::string& name, const std::string& shown) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::minstd_rand random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = dir + ".~";
        for (int i = 0; i < 8; ++i) name += kLetters[random() % 62];
        // O_EXCL makes a name already taken fail with EEXIST, and only that error leads to another
        // random name, up to 100 tries. The mode 0666 is narrowed by the umask.
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) throw Error(Error::File, std::strerror(errno), errno, shown);
    }
    throw Error(Error::File, "cannot make a temporary file", EEXIST, shown);
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    // The slash is kept, so "out/book.xlsx" gives "out/". A bare name gives "", which puts the
    // temporary in the working directory.
    return slash == path.npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : target_(path), buffer_(new char[kBufferSize]) {
    std::string replaced = path;  // the name the finished file takes
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        // A link is followed to its final file, and the rename then replaces that file while the
        // link stays. A dangling link fails here.
        if (S_ISLNK(st.st_mode)) {
            char resolved[PATH_MAX];
            if (!::realpath(path.c_str(), resolved) || ::stat(resolved, &st) != 0)
                throw Error(Error::File, std::strerror(errno), errno, path);
            replaced = resolved;
        }
        if (!S_ISREG(st.st_mode))
            throw Error(Error::File, "not a regular file; only a regular file is replaced",
                        S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
    } else if (errno != ENOENT) {
        throw Error(Error::File, std::strerror(errno), errno, path);
    }
    // The temporary goes in the directory of the resolved file so that the rename stays within one
    // file system.
    fd_ = create_unique(directory_of(replaced), temp_, path);
    target_ = path;
    replaced_ = std::move(replaced);
}

OutputFile::OutputFile() : buffer_(new char[kBufferSize]) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
    target_ = dir;
    fd_ = create_unique(dir + "/", temp_, dir);
    ::unlink(temp_.c_str());
    temp_.clear();
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

bool OutputFile::flush() noexcept {
    size_t done = 0;
    while (done < buffered_) {
        // Each write lands at an explicit offset. A short write resumes where it stopped, and
        // EINTR retries.
        ssize_t n = ::pwrite(fd_, buffer_.get() + done, buffered_ - done, off_t(offset_ + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        done += size_t(n);
    }
    offset_ += buffered_;
    buffered_ = 0;
    return true;
}

bool OutputFile::write(const void* data, size_t size) noexcept {
    if (error_) return false;
    const char* p = static_cast<const char*>(data);
    while (size) {
        // The buffer is flushed only when it is full and bytes still wait. For example, 30 bytes
        // with 10 free copy 10, flush 1 MiB, then copy 20.
        if (buffered_ == kBufferSize && !flush()) return false;
        size_t n = std::min(size, kBufferSize - buffered_);
        std::memcpy(buffer_.get() + buffered_, p, n);
        buffered_ += n;
        p += n;
        size -= n;
    }
    return true;
}

bool OutputFile::seek(uint64_t offset) noexcept {
    // Flushing first makes the buffered bytes land at the old offset before later writes go to the
    // new one.
    if (error_ || !flush()) return false;
    offset_ = offset;
    return true;
}

void OutputFile::fail(int error) const {
    throw Error(Error::File, std::strerror(error), error, target_);
}

void OutputFile::check() const {
    if (error_) fail(error_);
}

void OutputFile::commit() {
    check();
    if (!flush()) fail(error_);
    // A file replacing another keeps the permissions the other had.
    struct stat st;
    if (::stat(replaced_.c_str(), &st) == 0) ::fchmod(fd_, st.st_mode & 07777);
    // Closing before the rename makes a late write error fail here, which leaves the old file in
    // place. fd_ is -1 from now on, so the destructor won't close it again.
    if (::close(std::exchange(fd_, -1)) != 0) fail(errno);
    // If the rename fails, committed_ stays false and the destructor removes the temporary.
    if (::rename(temp_.c_str(), replaced_.c_str()) != 0) fail(errno);
    committed_ = true;
}

UnlinkedFile OutputFile::finish_unlinked() {
    check();
    if (!flush()) fail(error_);
    // Reads through the returned file start at its first byte, and the returned file now owns the
    // descriptor.
    if (::lseek(fd_, 0, SEEK_SET) != 0) fail(errno);
    return UnlinkedFile(std::exchange(fd_, -1));
}

UnlinkedFile::~UnlinkedFile() {
    if (fd_ >= 0) ::close(fd_);
}

size_t UnlinkedFile::read(char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return size_t(n);
        if (errno != EINTR) throw Error(Error::File, std::strerror(errno), errno, "");
    }
}

}  // namespace plexa::xlsx
