/*
 * Forwards each libFuzzer input to whole_run.
 */
#include "fuzz_targets.hpp"

// C linkage keeps the name libFuzzer links against.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return tvfuzz::whole_run(data, size);
}
