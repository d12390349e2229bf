// An owning guard for a callback installed on an object that does not own its target.
#pragma once

#include <functional>
#include <utility>

namespace korvane {

// A callback installed on an object that does not own its target: the guard removes it when
// the guard goes, so the object never calls into something already destroyed. Made by
// installCallback below.
class CallbackGuard {
  public:
    CallbackGuard() = default;
    explicit CallbackGuard(std::function<void()> remove) : remove_(std::move(remove)) {}
    ~CallbackGuard() {
        if (remove_)
            remove_();
    }
    CallbackGuard(CallbackGuard&& other) noexcept : remove_(std::exchange(other.remove_, {})) {}
    CallbackGuard& operator=(CallbackGuard&& other) noexcept {
        if (this != &other) {
            if (remove_)
                remove_();
            remove_ = std::exchange(other.remove_, {});
        }
        return *this;
    }
    CallbackGuard(const CallbackGuard&) = delete;
    CallbackGuard& operator=(const CallbackGuard&) = delete;

  private:
    std::function<void()> remove_;
};

// (target.*set)(callback) now, (target.*set)({}) when the returned guard goes.
template <typename Target>
[[nodiscard]] CallbackGuard installCallback(Target& target, void (Target::*set)(std::function<void()>),
                                            std::function<void()> callback) {
    (target.*set)(std::move(callback));
    return CallbackGuard([&target, set] { (target.*set)({}); });
}

} // namespace korvane
