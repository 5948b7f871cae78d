// Unpredictable identifiers: the token of the launcher's own routes, a run's instance id.
#pragma once

#include <string>

namespace kd {

// `digits` lowercase hexadecimal digits from the system's random source.
std::string random_hex(std::size_t digits);

}  // namespace kd
