// The Linux part of XpOpenPage: finding and starting the opener program.
#pragma once

#include "sync/XpResult.h"

#include <string>

namespace XpOpenPageDetail {

// Starts the opener with the (already checked) address; see XpOpenPage.h.
XpResult StartOpener(const std::string& address);

}  // namespace XpOpenPageDetail
