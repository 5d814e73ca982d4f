#pragma once

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>

namespace tarvik {

// Waits until `object` has emitted `signal` or has been destroyed, whichever comes first. Qt's
// own wait for a signal never resumes when the object is deleted first (say, with its parent),
// which would strand the waiting coroutine for good. `alreadyEnded` lets the caller say that the
// signal has been emitted before the wait began.
template <typename Object, typename Signal> class EndOf final {
public:
    EndOf(Object* object, Signal signal, bool alreadyEnded = false)
        : _object(object), _signal(signal), _alreadyEnded(alreadyEnded)
    {
    }

    bool await_ready() const noexcept { return !_object || _alreadyEnded; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        auto resumed = std::make_shared<bool>(false);
        auto resume = [waiter, resumed] {
            if (*resumed)
                return;
            *resumed = true;
            waiter.resume();
        };
        QObject::connect(_object.data(), _signal, _object.data(), resume);
        QObject::connect(_object.data(), &QObject::destroyed, _object.data(), resume);
    }
    void await_resume() const noexcept {}

private:
    QPointer<Object> _object;
    Signal _signal;
    bool _alreadyEnded;
};

} // namespace tarvik
