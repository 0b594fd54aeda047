#include "serve/socket.h"

namespace serve {

namespace {

class SocketFace : public Face {
public:
    std::string_view Name() const override { return "socket"; }
    void Start(Service&) override {}
    void Stop() noexcept override {}
};

} // namespace

std::unique_ptr<Face> MakeSocketFace() {
    return std::make_unique<SocketFace>();
}

} // namespace serve
