// The boot's result (BootSummary.h) as one JSON document, `boardsim boot --json`.
// Scenarios/result.schema.json describes every field; the document's "format" is
// raised whenever a field changes its meaning or goes away.
#pragma once

#include <nlohmann/json.hpp>

#include "BootSummary.h"

namespace boardsim {

inline constexpr int kResultFormat = 1;

nlohmann::ordered_json ResultJson(const BootSummary &summary);

}  // namespace boardsim
