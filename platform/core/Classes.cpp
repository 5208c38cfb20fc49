/*
 * Keeps both sides of ownership in step, the owner's list and the child's back pointer, whichever
 * of the two is destroyed first.
 */
#include "platform/core/Classes.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    FDestroying = true;
    // Owned components go first, last created first.
    while (!FComponents.empty()) {
        TComponent* child = FComponents.back();
        FComponents.pop_back();
        // Cleared before the delete, so that the child's destructor does not call back into
        // RemoveComponent.
        child->FOwner = nullptr;
        delete child;
    }
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* Child) {
    Child->FOwner = this;
    FComponents.push_back(Child);
}

void TComponent::RemoveComponent(TComponent* Child) {
    auto it = std::find(FComponents.begin(), FComponents.end(), Child);
    if (it != FComponents.end())
        FComponents.erase(it);
    Child->FOwner = nullptr;
}
