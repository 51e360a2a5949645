/*
 * Passes each libFuzzer input to tvfuzz::kpp_files and returns its result.
 */
#include "fuzz_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return tvfuzz::kpp_files(data, size);
}
