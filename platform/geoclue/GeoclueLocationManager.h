#pragma once

#include "platform/Location.h"
#include "platform/MainQueue.h"

#include <memory>
#include <string>

namespace halvorn::geoclue {

// The location manager on GeoClue 2, the desktop's location service on the
// system bus. The desktop id names the application when the service or its
// agent decides whether it may know where the user is.
std::unique_ptr<platform::LocationManager> makeGeoclueLocationManager(platform::MainQueue& main, std::string desktopId);

} // namespace halvorn::geoclue
