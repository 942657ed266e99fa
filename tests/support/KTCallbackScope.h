#pragma once

// Callbacks handed to work that answers later (a page's script, a socket.io acknowledgement, a
// network reply, a manager's completion) often write into the waiting function's locals. When the
// wait gives up, or a check fails and the function returns, the answer can still come: it must not
// land in a finished stack frame (a crash at best, a write into whatever frame is there now at
// worst). A scope ends the callbacks it wrapped when it ends: declare it beside the locals they
// write and wrap each such callback with it; a late call then does nothing.
//
//     KTCallbackScope scope;
//     bool done = false;
//     client->emitEvent("ask", payload, scope([&](const QList<QVariant> &) { done = true; }), 10);
//
// A copy is a new scope: the callbacks were wrapped for the original's locals, not the copy's.

#include <memory>
#include <utility>

class KTCallbackScope
{
public:
    KTCallbackScope() = default;
    KTCallbackScope(const KTCallbackScope &) {}
    KTCallbackScope &operator=(const KTCallbackScope &) { return *this; }
    ~KTCallbackScope() { *m_alive = false; }

    // `callback`, run only while this scope lives.
    template <typename Callback>
    auto operator()(Callback callback) const
    {
        return [alive = m_alive, callback = std::move(callback)](auto &&...arguments) {
            if (*alive)
                callback(std::forward<decltype(arguments)>(arguments)...);
        };
    }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
