#include "common/qr_code.hpp"

#include <qrencode.h>

#include <memory>

namespace tessaport {

QrModules qrModules(std::string_view text)
{
    // Version 0: the smallest that holds the text.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    QrModules modules;
    if (!code) {
        return modules;
    }
    const int width = code->width;
    for (int y = 0; y < width; ++y) {
        std::vector<bool>& row = modules.emplace_back(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x) {
            // The lowest bit of each byte: dark.
            row[static_cast<std::size_t>(x)] = (code->data[y * width + x] & 1) != 0;
        }
    }
    return modules;
}

} // namespace tessaport
