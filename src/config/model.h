#pragma once
// The description of Configuration that drives the reader, the defaults and the overrides: every section
// and key in model order, with its type and built-in default.
#include <string>

#include "config/configuration.h"
#include "config/reader.h"

namespace kelvo::config {

const ModelDesc& ConfigurationModel();

// Sets every built-in default of the description on `cfg`, and the dynamic ones: the temporary directory
// (TMPDIR in `env`, else /tmp), the Kubernetes token (VORLAN_PM_KUBE_TOKEN in `env`), the "default" builder.
void ApplyDefaults(Configuration& cfg, const EnvMap& env);

// Base address of the default sync service.
inline constexpr const char* kDefaultSyncServiceURL = "https://sync.vorlan-pm.com";

}  // namespace kelvo::config
