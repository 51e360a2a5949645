#pragma once
// SHA-256 of a file's bytes, as lowercase hex, to record what a result was
// made from.
#include <string>

namespace tv {

std::string sha256_hex(const std::string& bytes);

} // namespace tv
