// The short note kept in each drive's root folder in the cloud, so that someone who
// opens the folder on the web or on the server knows what it is. The change feed and
// every listing leave it out (property "tdReadme"); the volume keeps its name
// reserved at the top of the drive. Pure apart from writeIfMissing.
#pragma once

#include "CloudAccess/AccountDrive.h"
#include "CloudAccess/CloudID.h"
#include "Store/MetadataStore.h"

#include <stop_token>
#include <string>

namespace tarvel::Readme {

inline constexpr const char* name = "Tarvel Drive README.txt";
inline constexpr const char* mime = "text/plain";
inline constexpr const char* helpSite = "tarveldrive.com";
inline constexpr const char* helpMail = "support@tarveldrive.com";

// The note for a provider; `folder` is the cloud's own folder name in the drive.
std::string text(CloudProvider provider, const std::string& folder);

// Uploads the note into the root folder unless a direct child already is one (the
// exact name, or the "tdReadme" property). Does nothing without an account row.
// Throws the store's and the backend's errors; nothing is retried.
void writeIfMissing(AccountDrive& drive, const MetadataStore& store, CloudProvider provider,
                    const std::string& folder, std::stop_token stop = {});

}  // namespace tarvel::Readme
