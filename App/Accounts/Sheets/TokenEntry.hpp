#pragma once
// The key a sheet takes for an account (typed or pasted) and the access kind
// chosen for it, "full" at first: the half the API keys sheet and the
// paste-token sheet share. A setter answers whether the value changed, so the
// sheet emits its own signals.
#include <QString>

namespace lirm {

class TokenEntry {
public:
    const QString& token() const { return token_; }
    bool setToken(const QString& token);
    const QString& kind() const { return kind_; }
    bool setKind(const QString& kind);
    // A key that is more than white space and line breaks.
    bool hasToken() const;

private:
    QString token_;
    QString kind_ = QStringLiteral("full");
};

} // namespace lirm
