#pragma once
// The `.lirm.toml` text form of FolderConfig: FolderConfig::serialized and
// FolderConfig::parse, declared with the record and defined in FolderConfigFile.cpp.
//
// Only the top-level keys "inherit", "accounts", "varsets", "vars" and "output" mean
// anything. The reader takes any layout the TOML subset accepts and silently drops
// values of types it cannot use and keys it does not know; it fails only when the text
// is not valid TOML of the subset, with that reader's TOMLError. The writer writes one
// fixed layout that reads back to an equal configuration.
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/TOML/TOMLError.hpp"
