#include "serve/http.h"

#include <stdexcept>

namespace serve {

namespace {

class HttpFace : public Face {
public:
    explicit HttpFace(HttpConfig C) : config_(std::move(C)) {}
    std::string_view Name() const override { return "http"; }
    void Start(Service&) override { throw std::runtime_error("HTTP is not available yet"); }
    void Stop() noexcept override {}

private:
    HttpConfig config_;
};

} // namespace

std::unique_ptr<Face> MakeHttpFace(const HttpConfig& C) {
    return std::make_unique<HttpFace>(C);
}

} // namespace serve
