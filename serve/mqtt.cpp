// The MQTT face (not built yet): refuses to start, so a service asked for it says so.
#include <stdexcept>

#include "serve/service.h"

namespace serve {

namespace {

class MqttFace : public Face {
public:
    std::string_view Name() const override { return "mqtt"; }
    void Start(Service&) override { throw std::runtime_error("MQTT is not available yet"); }
    void Stop() noexcept override {}
};

} // namespace

std::unique_ptr<Face> MakeMqttFace(const MqttConfig&) {
    return std::make_unique<MqttFace>();
}

} // namespace serve
