// A real QR code for the pairing screen, as PNG bytes.
#pragma once

#include <string>

namespace brenvik::sim {

// Encodes `text` as a QR code (error correction M) and returns the PNG:
// black modules on white, `module_px` pixels per module, a four-module quiet
// zone. Throws std::runtime_error when the text cannot be encoded.
std::string qr_png(const std::string& text, int module_px = 8);

}  // namespace brenvik::sim
