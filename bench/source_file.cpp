/*
 * Fills a file with repeatable pseudo-random bytes, block by block.
 */
#include "source_file.hpp"

#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace tessaport::bench {

void writeSourceFile(const std::filesystem::path& path, std::uint64_t bytes)
{
    std::ofstream file(path, std::ios::binary);
    std::mt19937_64 random(42);
    // 131072 words of 8 bytes make 1 MiB.
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t written = 0; written < bytes;) {
        for (auto& word : block)
            word = random();
        // The last chunk is cut to what is left, so sizes that are no multiple of 8 come out
        // exact.
        const auto chunk = std::min<std::uint64_t>(bytes - written, block.size() * sizeof(std::uint64_t));
        file.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(chunk));
        written += chunk;
    }
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

} // namespace tessaport::bench
