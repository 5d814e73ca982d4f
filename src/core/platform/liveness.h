#pragma once

#include <QtGlobal>

#include <memory>
#include <utility>

namespace tarvik {

// Lets a coroutine of an object that is not a QObject find out, after a wait, whether that
// object still exists. The owner holds a Liveness; the coroutine keeps the watch() it took
// before its first wait and asks gone() after each one.
class Liveness final {
public:
    Liveness() = default;
    Q_DISABLE_COPY_MOVE(Liveness)

    class Watch {
    public:
        bool gone() const { return _flag.expired(); }

    private:
        friend class Liveness;
        explicit Watch(std::weak_ptr<const int> flag) : _flag(std::move(flag)) {}
        std::weak_ptr<const int> _flag;
    };

    Watch watch() const { return Watch(_flag); }

private:
    std::shared_ptr<const int> _flag = std::make_shared<const int>(0);
};

} // namespace tarvik
