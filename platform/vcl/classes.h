// Object model shared by controls and components: owned lifetimes and event closures.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vcl {

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// A component is owned by another component and destroyed with it. Owned components are
// destroyed in reverse order of creation when the owner goes, or earlier by DestroyComponents.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* Owner);
    ~TComponent() override;

    TComponent* Owner() const noexcept { return owner_; }
    const std::string& Name() const noexcept { return name_; }
    void SetName(std::string Name) { name_ = std::move(Name); }

    // Destroys every owned component now, newest first.
    void DestroyComponents();

private:
    void Insert(TComponent* Child);
    void Remove(TComponent* Child);

    TComponent* owner_ = nullptr;
    std::string name_;
    std::vector<TComponent*> components_;
};

// Binds a method of an object as an event closure: Bind(this, &TFormX::Handler).
template <class T, class R, class... Args> auto Bind(T* Object, R (T::*Method)(Args...)) {
    return std::function<R(Args...)>(
        [Object, Method](Args... args) { return (Object->*Method)(args...); });
}

} // namespace vcl
