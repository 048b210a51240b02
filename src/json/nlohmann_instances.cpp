// The one home of the nlohmann::json instances that json/nlohmann.h declares.
#define QV_NLOHMANN_INSTANCES_DEFINED_HERE
#include "json/nlohmann.h"

QV_NLOHMANN_INSTANCES(template)
