#include "shell/device/DeviceBridge.h"

namespace halvorn {

void DeviceBridge::locate(platform::Reply reply)
{
    std::move(reply).reject("Couldn't find where you are. Try again, or type the place.");
}

void DeviceBridge::locationManagerDidChangeAuthorization() {}
void DeviceBridge::locationManagerDidFail(const platform::LocationError&) {}
void DeviceBridge::locationManagerDidUpdate(const std::vector<platform::Coordinate>&) {}

} // namespace halvorn
