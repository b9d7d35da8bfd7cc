// One libFuzzer program per entry; TESSAPORT_FUZZ_ENTRY names the entry function.

#include "fuzz/fuzz_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return tessaport::fuzz::TESSAPORT_FUZZ_ENTRY(data, size);
}
