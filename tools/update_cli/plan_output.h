// What orv-update --plan prints: the plan as text or as one JSON object (its schema in
// the README; planSchemaVersion grows with any change a reader could notice), and a
// failure as JSON under --json.
#pragma once

#include <string>

#include "update/run/plan.h"

namespace orv::cli {

// 1: the first form (no schema field; downloadBytes were plain sizes). 2: wire bytes.
inline constexpr int planSchemaVersion = 2;

// firstInstall: the folder does not exist yet. channel: the update channel asked for
// (empty: the default one; the JSON names it "", the text says nothing).
std::string planText(const UpdatePlan& plan, bool upToDate, bool firstInstall, const std::string& channel = {});
std::string planJson(const UpdatePlan& plan, bool upToDate, bool firstInstall, const std::string& channel = {});
// {"schema":2,"ok":false,"error":...,"detail":...}; usage marks a usage error (exit 2).
std::string errorJson(const std::string& message, const std::string& detail, bool usage);

}  // namespace orv::cli
