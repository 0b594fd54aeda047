/*
 * Keeps owner and component linked both ways: the constructor joins the owner's list, and the
 * destructor destroys what it owns before leaving that list.
 */
#include "platform/vcl/classes.h"

#include <algorithm>

namespace vcl {

TComponent::TComponent(TComponent* Owner) : owner_(Owner) {
    if (owner_)
        owner_->Insert(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (owner_)
        owner_->Remove(this);
}

void TComponent::DestroyComponents() {
    // Reads the list afresh on each pass, because a child's destructor may itself remove siblings.
    while (!components_.empty()) {
        TComponent* child = components_.back();
        // The child removes itself from components_ in its destructor.
        delete child;
    }
}

void TComponent::Insert(TComponent* Child) {
    components_.push_back(Child);
}

void TComponent::Remove(TComponent* Child) {
    auto it = std::find(components_.begin(), components_.end(), Child);
    if (it != components_.end())
        components_.erase(it);
    Child->owner_ = nullptr;
}

} // namespace vcl
