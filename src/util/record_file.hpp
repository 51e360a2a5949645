#pragma once
// Sequential binary record files: every record framed by its 4-byte byte
// count, before and after. Only the first record of a file is ever read.
// Numbers are stored little-endian, as on the host.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tv {

static_assert(std::endian::native == std::endian::little,
              "binary inputs are read straight into memory: a little-endian host is assumed");

struct Record {
    std::string path;
    int fd = -1;
    std::int64_t len = 0;  // the record's byte count
    std::int64_t next = 4; // file offset of the next byte of the record to read

    Record() = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record();
};

// Opens the file and checks the framing of its first record: the leading
// length, that the file holds the whole record and its trailing length, and
// that both lengths agree. Any failure is a file-layer failure.
void open_record(Record& r, const std::string& path);
// Fails unless the record holds at least n bytes.
void need_bytes(const Record& r, std::int64_t n);
// Reads the next n bytes of the record into dst (n must be within it).
void read_bytes(Record& r, void* dst, std::size_t n);
void skip_bytes(Record& r, std::size_t n);

} // namespace tv
