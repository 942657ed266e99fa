#pragma once

#include <QByteArray>
#include <QString>

// The SIP answer a check of the screen gives a request it turns away (the request guard sends it).
struct SIPRefusal
{
    int code = 0;      // 0: the request is taken
    QByteArray reason; // the answer's reason phrase
    QString why;       // for the log
};
