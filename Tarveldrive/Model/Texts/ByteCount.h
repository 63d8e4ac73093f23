// Sizes and transfer rates as every window shows them: decimal units (1 KB = 1,000
// bytes), whole kilobytes, one decimal of megabytes, two of gigabytes and above,
// trailing zeros dropped ("1.5 MB", "2 GB", "999 bytes", "0 bytes"). Lower case, as
// every text of the application; nothing reads in bytes, like any size below 1 KB.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tarvel::app {

// The size as text. Negative sizes show as their magnitude with a minus sign.
std::string byteCountText(int64_t bytes);

// A transfer rate: the rate truncated toward zero to whole bytes, as a size, with
// "/s". A rate below zero or not a number counts 0; one past the 64-bit range, the
// largest size.
std::string byteRateText(double bytesPerSecond);

}  // namespace tarvel::app
