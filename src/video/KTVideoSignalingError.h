#pragma once

#include <QString>

// How a signaling request was refused; all three empty means it succeeded.
struct KTVideoSignalingError
{
    QString message; // for people: a fixed English text per code, or the code itself
    QString code; // the service's code, or "timeout", "unregistered", "bad-request"
    QString opensAt; // a scheduled meeting that is not open yet: when it opens (ISO 8601)

    bool isSuccess() const { return message.isEmpty() && code.isEmpty(); }
};
