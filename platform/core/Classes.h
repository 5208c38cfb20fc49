/*
 * Gives objects a common, non-copyable base and lets a component delete those registered with it.
 * Passing an owner to the constructor registers the child, which must then be allocated with new,
 * since the owner's destructor deletes it.
 */
#pragma once
// Component model: objects, and components that own and free other components.

#include <functional>
#include <string>
#include <vector>

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// The event that carries only its sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner = nullptr);
    ~TComponent() override;

    TComponent* Owner() const { return FOwner; }
    const std::vector<TComponent*>& Components() const { return FComponents; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }

    // True from the start of this component's destructor, before its children are deleted.
    bool Destroying() const { return FDestroying; }

    std::string Name;

private:
    void InsertComponent(TComponent* Child);
    void RemoveComponent(TComponent* Child);

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    bool FDestroying = false;
};
