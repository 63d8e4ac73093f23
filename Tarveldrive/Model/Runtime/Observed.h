// An observable value of the model. `set` stores the value and tells every observer;
// with `Notify::onChange` an assignment equal to the stored value is kept silently,
// with `Notify::always` every assignment notifies (entry lists, rates, the cancel set).
// Observers run inside `set`, in the order they subscribed; one may unsubscribe
// itself or others, or subscribe new ones (those hear the next change).
// A Subscription ends its observation when destroyed; it may outlive the value.
// Not thread-safe: a model value lives on the main queue.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tarvel::app {

enum class Notify { onChange, always };

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
    Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            end_ = std::exchange(other.end_, {});
        }
        return *this;
    }
    ~Subscription() { cancel(); }
    void cancel() {
        if (auto end = std::exchange(end_, {})) end();
    }

private:
    std::function<void()> end_;
};

template <class T>
class Observed {
public:
    using Observer = std::function<void(const T&)>;

    explicit Observed(T initial = T{}, Notify policy = Notify::onChange)
        : value_(std::move(initial)), policy_(policy), observers_(std::make_shared<Observers>()) {}
    Observed(const Observed&) = delete;
    Observed& operator=(const Observed&) = delete;

    const T& get() const { return value_; }
    const T* operator->() const { return &value_; }
    Notify policy() const { return policy_; }

    // Stores `value`; notifies unless the policy is onChange and the value is equal.
    void set(T value) {
        if constexpr (std::equality_comparable<T>) {
            if (policy_ == Notify::onChange && value == value_) return;
        }
        value_ = std::move(value);
        notify();
    }
    // Changes the value in place and notifies as `set` would.
    template <class F>
    void modify(F change) {
        T next = value_;
        change(next);
        set(std::move(next));
    }

    [[nodiscard]] Subscription observe(Observer observer) {
        uint64_t id = observers_->next++;
        observers_->list.emplace(id, std::make_shared<Observer>(std::move(observer)));
        std::weak_ptr<Observers> weak = observers_;
        return Subscription([weak, id] {
            if (auto list = weak.lock()) list->list.erase(id);
        });
    }

private:
    struct Observers {
        uint64_t next = 1;
        std::map<uint64_t, std::shared_ptr<Observer>> list;
    };
    void notify() {
        std::vector<uint64_t> ids;
        for (auto& [id, observer] : observers_->list) ids.push_back(id);
        auto keep = observers_;
        for (uint64_t id : ids) {
            auto it = keep->list.find(id);
            if (it == keep->list.end()) continue;
            auto observer = it->second;  // survives its own unsubscription
            (*observer)(value_);
        }
    }

    T value_;
    Notify policy_;
    std::shared_ptr<Observers> observers_;
};

}  // namespace tarvel::app
