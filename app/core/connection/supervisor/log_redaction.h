#pragma once
// Keeps access tokens, server secrets, passwords and credentials out of every line the
// app records about the engine.

#include <QString>

namespace qm::connection {

// The line with each secret value replaced by "***".
QString redactSecrets(const QString& text);

}  // namespace qm::connection
