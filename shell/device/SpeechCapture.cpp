#include "shell/device/DeviceBridge.h"

namespace halvorn {

void DeviceBridge::startSpeech(std::string, platform::Reply reply)
{
    std::move(reply).reject("The microphone couldn't start. Try again.");
}

void DeviceBridge::stopSpeech() {}

} // namespace halvorn
