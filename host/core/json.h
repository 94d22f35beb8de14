#pragma once
#include <nlohmann/json.hpp>

namespace vl {
using json = nlohmann::json;
// For the few texts whose member order is part of what they promise.
using ordered_json = nlohmann::ordered_json;
}
