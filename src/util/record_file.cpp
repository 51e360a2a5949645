/*
 * Opens a file whose first record is framed by two lengths, checks that frame, then hands out the
 * record's bytes in order. open_record must come first: it sets the descriptor, the length and the
 * position that read_bytes and skip_bytes move along. Reads go through pread with explicit
 * offsets, so the descriptor's own position plays no part.
 */
#include "util/record_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/file.hpp"
#include "util/stop.hpp"

namespace tv {

Record::~Record()
{
    // Also closes the file when open_record throws after opening, since the descriptor is stored
    // in the record at once.
    if (fd >= 0) ::close(fd);
}

namespace {

// Reads exactly n bytes at offset off; false at a short file.
bool pread_all(const Record& r, void* dst, std::size_t n, std::int64_t off)
{
    auto* p = static_cast<char*>(dst);
    while (n > 0) {
        // pread may return fewer bytes than asked for, so the loop goes on from where it stopped;
        // 0 means the end of the file.
        ssize_t g = retry_eintr([&] { return ::pread(r.fd, p, n, static_cast<off_t>(off)); });
        if (g < 0) {
            fail_file(r.path, "cannot read: " + errno_text());
        }
        if (g == 0) return false;
        p += g;
        off += g;
        n -= static_cast<std::size_t>(g);
    }
    return true;
}

} // namespace

void open_record(Record& r, const std::string& path)
{
    r.path = path;
    r.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (r.fd < 0) fail_file(path, "cannot open: " + errno_text());
    struct stat st {};
    if (::fstat(r.fd, &st) != 0) fail_file(path, "cannot read: " + errno_text());
    // Opening a directory read-only succeeds, so it has to be told apart here.
    if (S_ISDIR(st.st_mode)) fail_file(path, "is a directory, not a file");
    std::int32_t lead = 0;
    if (!pread_all(r, &lead, 4, 0))
        fail_file(path, "holds " + std::to_string(st.st_size) + " bytes, too short for a record length");
    if (lead < 0) fail_file(path, "record length " + std::to_string(lead) + " is negative");
    const std::int64_t size = st.st_size;
    // A length of 100 puts the data at offsets 4 to 103 and the trailing length at 104, so 108
    // bytes are needed; more may follow. The sum is taken in 64 bits because a length near the
    // 32-bit limit would overflow.
    if (size < 8 + std::int64_t{lead})
        fail_file(path, "record of " + std::to_string(lead) + " bytes is cut short: the file holds " +
                            std::to_string(size) + " bytes, " + std::to_string(8 + std::int64_t{lead}) + " needed");
    std::int32_t trail = 0;
    if (!pread_all(r, &trail, 4, 4 + std::int64_t{lead}))
        fail_file(path, "record of " + std::to_string(lead) + " bytes is cut short");
    if (trail != lead)
        fail_file(path, "trailing record length " + std::to_string(trail) + " differs from leading length " +
                            std::to_string(lead));
    r.len = lead;
    r.next = 4;
}

void need_bytes(const Record& r, std::int64_t n)
{
    // Compares with the whole record, not with what is left after earlier reads.
    if (r.len < n)
        fail_file(r.path, "record holds " + std::to_string(r.len) + " bytes, " + std::to_string(n) + " needed");
}

void read_bytes(Record& r, void* dst, std::size_t n)
{
    // next - 4 is the count of bytes already passed. The limit keeps the trailing length from
    // being read as data.
    if (r.next - 4 + static_cast<std::int64_t>(n) > r.len)
        fail_file(r.path, "record holds " + std::to_string(r.len) + " bytes, " +
                              std::to_string(r.next - 4 + static_cast<std::int64_t>(n)) + " needed");
    if (n > 0 && !pread_all(r, dst, n, r.next)) fail_file(r.path, "file ends inside its record");
    r.next += static_cast<std::int64_t>(n);
}

// Not checked here: a skip beyond the record makes the following read_bytes fail.
void skip_bytes(Record& r, std::size_t n) { r.next += static_cast<std::int64_t>(n); }

} // namespace tv
