#pragma once

#include <QByteArray>

namespace KTStartupEnvironment {
// The value a switch variable gets when `switches` is merged into its `current` value: unchanged
// when the whole switch text already occurs in it, else appended after one blank.
QByteArray mergedSwitches(const QByteArray &current, const QByteArray &switches);
} // namespace KTStartupEnvironment
