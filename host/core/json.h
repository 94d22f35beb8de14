#pragma once
#include <nlohmann/json.hpp>

namespace vl {
using json = nlohmann::json;
}
